// The programs' resources, read back from the built program files: the dialog templates field
// by field, the string table, the icon group, the version block, the manifest, and what the
// console program must not carry.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PanelTemplate.h"
#include "TestBoard.h"

namespace {

constexpr WORD kEnglishUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A program file loaded as data, for its resources only.
class ProgramResources {
public:
    // Loading as a data file and image resource maps the resources without running any of the
    // program's code. A missing or unreadable file leaves m_module null, so loaded() is false and
    // every test asserts on that first.
    explicit ProgramResources(const std::wstring& program)
        : m_path(programFolder() + program),
          m_module(LoadLibraryExW(m_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ProgramResources() {
        if (m_module) FreeLibrary(m_module);
    }
    bool loaded() const { return m_module != nullptr; }
    // The machine the file is built for, from its PE header (0 if it cannot be read).
    WORD machine() const {
        // Reads the whole file and follows the DOS header's pointer at offset 0x3C to the "PE\0\0"
        // signature; the machine WORD sits 4 bytes past it. For example, a pointer of 0x80 gives
        // the machine at 0x84. A file that is too short, or lacks the signature, yields 0.
        const std::string file = readFile(m_path);
        if (file.size() < 0x40) return 0;
        DWORD header = 0;
        std::memcpy(&header, file.data() + 0x3C, sizeof header);
        WORD result = 0;
        // The size check covers the signature plus the 2-byte machine field (header + 6), so the
        // memcpy below stays inside the file.
        if (file.size() < header + 6 || file.compare(header, 4, std::string("PE\0\0", 4)) != 0) return 0;
        std::memcpy(&result, file.data() + header + 4, sizeof result);
        return result;
    }
    const std::wstring& path() const { return m_path; }

    // The bytes of one resource, empty if there is none.
    std::vector<BYTE> bytes(LPCWSTR type, LPCWSTR name, WORD language = 0) const {
        // With a language it asks FindResourceExW for that exact language; without one it uses
        // FindResourceW, whose argument order is name before type, the reverse of the Ex call.
        HRSRC found = language ? FindResourceExW(m_module, type, name, language) : FindResourceW(m_module, name, type);
        if (!found) return {};
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(m_module, found)));
        // Copies the resource out of the mapped module, so the returned vector stays valid only if
        // it is copied before the module is freed; the copy here does that.
        return std::vector<BYTE>(data, data + SizeofResource(m_module, found));
    }
    std::vector<std::wstring> names(LPCWSTR type) const {
        std::vector<std::wstring> result;
        // When the module has no resources of the given type, the enumeration fails and the list
        // stays empty. The console test relies on this, so the return value is not checked.
        EnumResourceNamesW(m_module, type, &collect, reinterpret_cast<LONG_PTR>(&result));
        return result;
    }

private:
    // Integer ids are written as "#n" (for example 128 becomes "#128") so they compare against the
    // same text that stringOrOrdinal produces.
    static BOOL CALLBACK collect(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
        reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(
            IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
        return TRUE;
    }
    std::wstring m_path;
    HMODULE m_module;
};

// A reader over a DLGTEMPLATEEX and its DLGITEMTEMPLATEEX records.
class TemplateReader {
public:
    // Holds a reference, so the byte vector must outlive the reader; parse keeps both in one
    // scope.
    explicit TemplateReader(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    WORD word() { return read<WORD>(); }
    DWORD dword() { return read<DWORD>(); }
    short coordinate() { return read<short>(); }
    BYTE byte() { return read<BYTE>(); }
    // A string, an ordinal as "#n", or "" for none.
    std::wstring stringOrOrdinal() {
        // The first WORD picks the form: 0 means none, 0xFFFF means an ordinal WORD follows, and
        // any other value is the first character of a null-terminated UTF-16 string. For example,
        // the words FFFF 0080 give "#128".
        const WORD first = word();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(word());
        std::wstring text(1, wchar_t(first));
        for (WORD c = word(); c != 0; c = word()) text += wchar_t(c);
        return text;
    }
    // Rounds the offset up to a multiple of 4: 22 becomes 24, and 24 stays 24. Each
    // DLGITEMTEMPLATEEX record must start on a DWORD boundary.
    void alignToDword() { m_at = (m_at + 3) & ~std::size_t(3); }
    // True once any read has stepped past the end. Reads never touch memory beyond the vector;
    // they only move the offset.
    bool overrun() const { return m_at > m_bytes.size(); }

private:
    template <typename T>
    T read() {
        T value{};
        // A read past the end returns a zero value but still advances m_at, so overrun() can
        // report the truncation afterwards.
        if (m_at + sizeof value <= m_bytes.size()) std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    const std::vector<BYTE>& m_bytes;
    std::size_t m_at = 0;
};

struct DialogTemplate {
    DWORD helpId, exStyle, style;
    short x, y, cx, cy;
    std::wstring menu, windowClass, caption;
    WORD points, weight;
    BYTE italic, charset;
    std::wstring face;
    struct Item {
        DWORD helpId, exStyle, style;
        short x, y, cx, cy;
        DWORD id;
        std::wstring windowClass, text;
        WORD extra;
    };
    std::vector<Item> items;
};

// Reads fields in DLGTEMPLATEEX order: version, signature, help id, styles, item count, position,
// then menu, class and caption. It always reads the font block, so it expects DS_SETFONT
// templates, which the tests check. Any mismatch is reported with EXPECT and parsing carries on.
DialogTemplate parse(const std::vector<BYTE>& bytes) {
    TemplateReader reader(bytes);
    DialogTemplate dialog{};
    EXPECT_EQ(reader.word(), 1) << "DLGTEMPLATEEX version";
    EXPECT_EQ(reader.word(), 0xFFFF) << "DLGTEMPLATEEX signature";
    dialog.helpId = reader.dword();
    dialog.exStyle = reader.dword();
    dialog.style = reader.dword();
    const WORD count = reader.word();
    dialog.x = reader.coordinate(), dialog.y = reader.coordinate();
    dialog.cx = reader.coordinate(), dialog.cy = reader.coordinate();
    dialog.menu = reader.stringOrOrdinal();
    dialog.windowClass = reader.stringOrOrdinal();
    dialog.caption = reader.stringOrOrdinal();
    dialog.points = reader.word(), dialog.weight = reader.word();
    dialog.italic = reader.byte(), dialog.charset = reader.byte();
    dialog.face = reader.stringOrOrdinal();
    // Stops early on overrun, so a truncated template gives fewer items and the size ASSERT in
    // expectControls fails instead of reading garbage.
    for (WORD i = 0; i < count && !reader.overrun(); ++i) {
        reader.alignToDword();
        DialogTemplate::Item item{};
        item.helpId = reader.dword(), item.exStyle = reader.dword(), item.style = reader.dword();
        item.x = reader.coordinate(), item.y = reader.coordinate();
        item.cx = reader.coordinate(), item.cy = reader.coordinate();
        item.id = reader.dword();
        item.windowClass = reader.stringOrOrdinal();
        item.text = reader.stringOrOrdinal();
        // The creation-data size; expectControls requires 0, meaning no creation bytes follow
        // before the next record.
        item.extra = reader.word();
        dialog.items.push_back(item);
    }
    EXPECT_FALSE(reader.overrun());
    return dialog;
}

// The predefined classes, by ordinal or by name: the dialog manager takes both.
std::wstring predefinedClass(const std::wstring& windowClass) {
    // Ordinals 0x0080 and 0x0082 are the dialog manager's Button and Static. Names are matched
    // case-insensitively so that either form compares equal to the expected class.
    if (windowClass == L"#128" || _wcsicmp(windowClass.c_str(), L"Button") == 0) return L"Button";
    if (windowClass == L"#130" || _wcsicmp(windowClass.c_str(), L"Static") == 0) return L"Static";
    return windowClass;
}

// The font and empty menu/class fields expected of a DS_SETFONT | DS_FIXEDSYS template: 8 point,
// default weight and charset, face "MS Shell Dlg".
void expectShellFont(const DialogTemplate& dialog) {
    EXPECT_EQ(dialog.points, 8);
    EXPECT_EQ(dialog.weight, 0);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_EQ(dialog.face, L"MS Shell Dlg");
    EXPECT_EQ(dialog.menu, L"");
    EXPECT_EQ(dialog.windowClass, L"");
    EXPECT_EQ(dialog.helpId, 0u);
}

// Each control of the template as `expected` gives it; a null text stands for any text.
void expectControls(const DialogTemplate& dialog, const Control* expected, std::size_t count) {
    // A fatal assert ends the helper here, so the indexing of `expected` below never goes past
    // what was parsed.
    ASSERT_EQ(dialog.items.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "control " << i + 1);
        const DialogTemplate::Item& item = dialog.items[i];
        EXPECT_EQ(int(item.id), expected[i].id);
        EXPECT_EQ(predefinedClass(item.windowClass), expected[i].className);
        if (expected[i].text) {
            EXPECT_EQ(item.text, expected[i].text);
        } else {
            EXPECT_FALSE(item.text.empty());
        }
        EXPECT_EQ(item.style, expected[i].style);
        // Comparing the four coordinates as one vector prints all of them at once when any one
        // differs.
        EXPECT_EQ((std::vector<int>{item.x, item.y, item.cx, item.cy}),
                  (std::vector<int>{expected[i].x, expected[i].y, expected[i].cx, expected[i].cy}));
        EXPECT_EQ(item.helpId, 0u);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.extra, 0);
    }
}

const std::wstring kPanel = L"KOVRA-5120_GPIO_Sample.exe";

TEST(PanelResources, PanelTemplateIsExactlyTheLayout) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    // Template 102 in English (US); an absent resource gives empty bytes, which parse reports as a
    // bad version and signature.
    const DialogTemplate dialog = parse(panel.bytes(RT_DIALOG, MAKEINTRESOURCEW(102), kEnglishUS));
    EXPECT_EQ(dialog.style, DWORD(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(dialog.exStyle, DWORD(WS_EX_APPWINDOW));
    EXPECT_EQ(dialog.caption, L"KOVRA-5120__GPIO_Sample");
    // Position and size are in dialog units, not pixels.
    EXPECT_EQ((std::vector<int>{dialog.x, dialog.y, dialog.cx, dialog.cy}), (std::vector<int>{0, 0, 263, 104}));
    expectShellFont(dialog);

    expectControls(dialog, kControls, std::size(kControls));
}

TEST(PanelResources, AboutTemplateHasItsFourControls) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    const DialogTemplate dialog = parse(panel.bytes(RT_DIALOG, MAKEINTRESOURCEW(100), kEnglishUS));
    EXPECT_EQ(dialog.style, DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.caption, L"About KOVRA-5120_GPIO_Sample");
    EXPECT_EQ((std::vector<int>{dialog.x, dialog.y, dialog.cx, dialog.cy}), (std::vector<int>{0, 0, 207, 61}));
    expectShellFont(dialog);

    // Each entry reads as id, class, text, x, y, cx, cy, style. The icon static's text "#128" is
    // the ordinal of icon group 128.
    const Control expected[] = {
        {-1, L"Static", L"#128", 14, 14, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON},
        {-1, L"Static", L"KOVRA-5120_GPIO_Sample, Version 1.0", 42, 14, 158, 8,
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX | SS_LEFT},
        {-1, L"Static", nullptr /* the notice line */, 42, 26, 114, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
        {IDOK, L"Button", L"OK", 150, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
    };
    expectControls(dialog, expected, std::size(expected));
}

TEST(PanelResources, BothTemplatesHaveAnEmptyLayoutRecord) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    // AFX_DIALOG_LAYOUT is a custom type named by a string. Each template's record must be exactly
    // two zero bytes.
    for (int id : {100, 102}) {
        EXPECT_EQ(panel.bytes(L"AFX_DIALOG_LAYOUT", MAKEINTRESOURCEW(id)), (std::vector<BYTE>{0, 0})) << id;
    }
}

TEST(PanelResources, StringTableHoldsOnlyTheAboutEntry) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    // Strings come in blocks of 16: string 101 lives in block 7, as the seventh string after 96.
    EXPECT_EQ(panel.names(RT_STRING), (std::vector<std::wstring>{L"#7"}));
    const std::vector<BYTE> block = panel.bytes(RT_STRING, MAKEINTRESOURCEW(7));
    std::vector<std::wstring> strings;
    // A string block holds 16 entries, each a WORD length followed by that many UTF-16 characters
    // with no terminator; an unused slot is just a zero length. The loop ends when fewer than 2
    // bytes remain.
    for (std::size_t at = 0; at + 2 <= block.size();) {
        WORD length = 0;
        std::memcpy(&length, block.data() + at, 2);
        std::wstring text(length, L'\0');
        std::memcpy(text.data(), block.data() + at + 2, length * 2u);
        strings.push_back(text);
        at += 2 + length * 2u;
    }
    ASSERT_EQ(strings.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        // Block 7 covers ids 96 to 111, so string 101 sits at index 101 - 96 = 5, and every other
        // slot must be empty.
        EXPECT_EQ(strings[i], i == 5 ? L"&About KOVRA-5120 GPIO Sample..." : L"") << "string " << 96 + i;
    }
}

TEST(PanelResources, IconGroup128IsTheOnlyIconWithItsThirteenImages) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    EXPECT_EQ(panel.names(RT_GROUP_ICON), (std::vector<std::wstring>{L"#128"}));
    const std::vector<BYTE> group = panel.bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(128));
    // The group header is 6 bytes (reserved, type, count at offset 4), followed by one 14-byte
    // entry per image. Thirteen images therefore make 6 + 182 = 188 bytes.
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(count, 13);
    ASSERT_EQ(group.size(), 6u + 13 * 14);
    const int sizes[] = {48, 32, 24, 16, 48, 32, 24, 16, 256, 48, 32, 24, 16};
    const int depths[] = {4, 4, 4, 4, 8, 8, 8, 8, 32, 32, 32, 32, 32};
    for (int i = 0; i < 13; ++i) {
        // Within an entry: width at 0, height at 1, bit count at 6, and the RT_ICON id at 12.
        const BYTE* entry = group.data() + 6 + 14 * i;
        WORD bits = 0, id = 0;
        std::memcpy(&bits, entry + 6, 2);
        std::memcpy(&id, entry + 12, 2);
        SCOPED_TRACE(testing::Message() << "image " << i + 1);
        // A width or height byte of 0 stands for 256 pixels.
        EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], sizes[i]);
        EXPECT_EQ(entry[1] == 0 ? 256 : entry[1], sizes[i]);
        EXPECT_EQ(bits, depths[i]);
        const std::vector<BYTE> image = panel.bytes(RT_ICON, MAKEINTRESOURCEW(id));
        ASSERT_GE(image.size(), 40u);
        // The 256-pixel image must be stored as PNG. The others start with a BITMAPINFOHEADER:
        // width at 4, height at 8, bit count at 14. The height doubles because the colour and mask
        // bitmaps are stacked, so a 32-pixel icon reads 64.
        if (sizes[i] == 256) {
            EXPECT_EQ(std::memcmp(image.data(), "\x89PNG", 4), 0) << "stored as PNG";
        } else {
            LONG width = 0, height = 0;
            WORD bitCount = 0;
            std::memcpy(&width, image.data() + 4, 4);
            std::memcpy(&height, image.data() + 8, 4);
            std::memcpy(&bitCount, image.data() + 14, 2);
            EXPECT_EQ(width, sizes[i]);
            EXPECT_EQ(height, 2 * sizes[i]) << "colours and mask";
            EXPECT_EQ(bitCount, depths[i]);
        }
    }
}

// The block 040904e4 is language 0x0409 with code page 0x04E4, which is 1252, matching the
// Translation pair checked below. The returned length counts the terminating null, hence length -
// 1. "(none)" makes a missing field show up in the failure message.
std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value), length > 0 ? length - 1 : 0);
}

TEST(PanelResources, VersionBlockCarriesEveryField) {
    ProgramResources panel(kPanel);
    ASSERT_TRUE(panel.loaded());
    // Checked separately because GetFileVersionInfoW does not say which resource id or language it
    // read.
    EXPECT_FALSE(panel.bytes(RT_VERSION, MAKEINTRESOURCEW(1), kEnglishUS).empty()) << "version 1, English (US)";

    const DWORD size = GetFileVersionInfoSizeW(panel.path().c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(panel.path().c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    // 0x3F is VS_FFI_FILEFLAGSMASK, and no flags are set within it.
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    EXPECT_EQ(versionString(block, L"FileDescription"), L"KOVRA-5120_GPIO_Sample");
    EXPECT_EQ(versionString(block, L"FileVersion"), L"1.0.0.0");
    EXPECT_EQ(versionString(block, L"InternalName"), L"KOVRA-5120_GPIO_Sample.exe");
    EXPECT_EQ(versionString(block, L"OriginalFilename"), L"KOVRA-5120_GPIO_Sample.exe");
    EXPECT_EQ(versionString(block, L"ProductName"), L"KOVRA-5120_GPIO_Sample");
    EXPECT_EQ(versionString(block, L"ProductVersion"), L"1.0.0.0");

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes is exactly one language and code page pair of two WORDs.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);
}

// Both programs carry the one manifest; the console program carries nothing else of this kind.
class ProgramManifest : public ::testing::TestWithParam<const wchar_t*> {};

// Plain substring searches on the raw manifest bytes, so the quoting and spacing of each needle
// must match the manifest exactly.
TEST_P(ProgramManifest, AsksForAdministratorDpiAwarenessAndCommonControls6) {
    ProgramResources program(GetParam());
    ASSERT_TRUE(program.loaded());
    const std::vector<BYTE> bytes = program.bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char* needle : {"level=\"requireAdministrator\"", ">true</dpiAware>",
                               "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    }
    // The Common-Controls entry must fit the program's own machine ("*" fits every one):
    // 64-bit Windows refuses a program that names another, and Wine gives it no version 6.
    const std::size_t entry = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(entry, std::string::npos);
    // The identity runs from the name attribute up to the next "/>". If none is found, the
    // substring takes the rest of the manifest.
    const std::string identity = manifest.substr(entry, manifest.find("/>", entry) - entry);
    const std::size_t value = identity.find("processorArchitecture=\"");
    ASSERT_NE(value, std::string::npos) << identity;
    const std::size_t start = value + std::strlen("processorArchitecture=\"");
    const std::string architecture = identity.substr(start, identity.find('"', start) - start);
    const WORD machine = program.machine();
    // Only x86 and x64 files are accepted. Any other machine, or an unreadable header (0), fails
    // here with the value printed.
    ASSERT_TRUE(machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_AMD64) << machine;
    const std::string own = machine == IMAGE_FILE_MACHINE_I386 ? "x86" : "amd64";
    EXPECT_TRUE(architecture == "*" || architecture == own) << architecture << " in a program for " << own;
}

// Each program file name is one test parameter, so both programs get the same manifest checks.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramManifest,
                         ::testing::Values(L"KOVRA-5120_GPIO_Sample.exe", L"KOVRA5120_GPIO_Console.exe"));

TEST(ConsoleResources, CarryNoIconStringsOrVersion) {
    ProgramResources console(L"KOVRA5120_GPIO_Console.exe");
    ASSERT_TRUE(console.loaded());
    // RT_DIALOG is included too. For each type, an empty list covers both no resources and a
    // failed enumeration; a failure prints the type as its integer id.
    for (LPCWSTR type : {RT_ICON, RT_GROUP_ICON, RT_STRING, RT_VERSION, RT_DIALOG}) {
        EXPECT_TRUE(console.names(type).empty()) << reinterpret_cast<ULONG_PTR>(type);
    }
}

}  // namespace
