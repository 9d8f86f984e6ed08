// The kit's data folder and the folders made in it with its security.
#include "KitDataFolder.h"

#include <windows.h>

#include <sddl.h>

#include "KitDataFolderSecurity.h"

namespace {

constexpr wchar_t kKitFolderSecurity[] = KIT_DATA_FOLDER_SDDL;

}  // namespace

std::wstring kitDataFolder() {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", value, MAX_PATH + 1);
    const std::wstring data = length > 0 && length <= MAX_PATH ? std::wstring(value, length) : L"C:\\ProgramData";
    return data + L"\\KOVRA-5120 GPIO Kit";
}

bool createKitFolder(const std::wstring& folder) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kKitFolderSecurity, SDDL_REVISION_1,
                                                             &security.lpSecurityDescriptor, nullptr)) {
        CreateDirectoryW(folder.c_str(), &security);
        LocalFree(security.lpSecurityDescriptor);
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
