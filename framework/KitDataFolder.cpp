// The kit's data folder and the folders made in it with its security.
#include "KitDataFolder.h"

#include <windows.h>

#include <sddl.h>

#include "Environment.h"
#include "KitDataFolderSecurity.h"

namespace {

constexpr wchar_t kKitFolderSecurity[] = KIT_DATA_FOLDER_SDDL;

}  // namespace

std::wstring kitDataFolder() {
    // If ProgramData is longer than MAX_PATH, the call returns empty and the fixed default is
    // used.
    const std::wstring given = environmentVariable(L"ProgramData", MAX_PATH);
    const std::wstring data = !given.empty() ? given : L"C:\\ProgramData";
    return data + L"\\KOVRA-5120 GPIO Kit";
}

bool createKitFolder(const std::wstring& folder) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    // If the descriptor cannot be built, no folder is created, and the check below only reports
    // whether one is already there.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kKitFolderSecurity, SDDL_REVISION_1,
                                                             &security.lpSecurityDescriptor, nullptr)) {
        // A failure here, such as the folder already being there, is ignored; a folder that
        // already exists keeps its own security.
        CreateDirectoryW(folder.c_str(), &security);
        LocalFree(security.lpSecurityDescriptor);
    }
    // The result depends only on what exists on disk afterwards, so a file at this path gives
    // false.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
