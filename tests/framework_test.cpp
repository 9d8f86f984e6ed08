// The framework's own rules, with small dialogs of the tests' own that end themselves: the
// modal run and its owner, placement, default OK and Cancel, and message-map routing.
#include <windows.h>

#include <functional>

#include <gtest/gtest.h>

#include "PanelWindow.h"
#include "afxwin.h"

namespace {

// kUnplaced leaves position to the framework. kPlaced is the template that places itself, used by
// the ByItsTemplate case. Id 999 is used as a template that does not exist.
constexpr UINT kUnplaced = 200, kPlaced = 201;
// A command id that only ProbeDialog's own message map handles.
constexpr UINT kProbeCommand = 300;

// Runs `onInit` at the end of its initialisation and `onRun` once the modal run has begun
// (from a timer), recording what the run looked like then.
class ProbeDialog : public CDialog {
public:
    // With no parent, the framework chooses the owner, as the main-window test checks.
    explicit ProbeDialog(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

    // Both callbacks are optional and skipped when empty.
    std::function<void(ProbeDialog&)> onInit, onRun;
    // `afterInit` is taken after `onInit` runs. `running` is taken at the first timer tick, inside
    // the modal loop. Comparing them shows whether the framework moved the window between the two.
    RECT afterInit{}, running{};
    HWND owner = nullptr;
    bool ownerEnabled = true;
    int probeCommands = 0, closes = 0;

protected:
    // The base runs first, so the window exists before `onInit` touches it. The 10 ms timer fires
    // only once the modal loop pumps messages. Returning TRUE lets the dialog manager set the
    // focus.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) onInit(*this);
        GetWindowRect(m_hWnd, &afterInit);
        SetTimer(1, 10, nullptr);
        return TRUE;
    }
    // The timer is killed first, so the snapshot and `onRun` happen once.
    void OnTimer(UINT_PTR) {
        KillTimer(1);
        GetWindowRect(m_hWnd, &running);
        owner = GetWindow(m_hWnd, GW_OWNER);
        // Stays false when there is no owner, so a missing owner never reads as enabled.
        ownerEnabled = owner && IsWindowEnabled(owner);
        if (onRun) onRun(*this);
    }
    void OnProbe() { ++probeCommands; }
    void OnClose() {
        ++closes;
        Default();  // the dialog manager turns WM_CLOSE into IDCANCEL
    }

    DECLARE_MESSAGE_MAP()
};

// The map chains to CDialog, whose handlers end the run on IDOK and IDCANCEL.
BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_COMMAND(kProbeCommand, &ProbeDialog::OnProbe)
END_MESSAGE_MAP()

class CountingApp : public CWinApp {
public:
    int helps = 0;
    void OnHelpCounted() { ++helps; }
    DECLARE_MESSAGE_MAP()
};

// Reached only when no window in the dialog's chain handles ID_HELP.
BEGIN_MESSAGE_MAP(CountingApp, CWinApp)
    ON_COMMAND(ID_HELP, &CountingApp::OnHelpCounted)
END_MESSAGE_MAP()

void endWith(const ProbeDialog& dialog, int result) { PostMessageW(dialog.m_hWnd, WM_COMMAND, result, 0); }

// With no CWinApp main window there is nothing to own the dialog, so it centres on the work area.
TEST(Framework, UnplacedDialogWithoutOwnerIsCentredInTheWorkArea) {
    ProbeDialog dialog(kUnplaced);
    dialog.onRun = [](ProbeDialog& d) { d.EndDialog(7); };
    EXPECT_EQ(dialog.DoModal(), 7);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(dialog.owner, nullptr);
    expectCentredOver(dialog.running, work);
}

TEST(Framework, DialogWithoutParentIsOwnedByTheMainWindowWhichWaitsDisabled) {
    // Registering this window as the application's main window makes it the owner that DoModal
    // chooses when no parent is given.
    HWND mainWindow = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 60, 500, 400,
                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mainWindow, nullptr);
    CWinApp app;
    CWnd main(mainWindow);
    app.m_pMainWnd = &main;

    ProbeDialog dialog(kUnplaced);
    dialog.onRun = [](ProbeDialog& d) { d.EndDialog(IDOK); };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.owner, mainWindow);
    EXPECT_FALSE(dialog.ownerEnabled) << "disabled while the dialog runs";
    EXPECT_TRUE(IsWindowEnabled(mainWindow)) << "enabled again after";
    RECT over{};
    GetWindowRect(mainWindow, &over);
    expectCentredOver(dialog.running, over);
    DestroyWindow(mainWindow);
}

// A dialog that its template, its initialisation or an early show has placed stays put.
struct PlacedCase {
    const char* name;
    UINT templateId;
    void (*init)(ProbeDialog&);
};
void PrintTo(const PlacedCase& placed, std::ostream* out) { *out << placed.name; }

class PlacedDialog : public ::testing::TestWithParam<PlacedCase> {};

// Equal rectangles mean the framework did not reposition the dialog after its initialisation.
TEST_P(PlacedDialog, IsNotMovedByTheFramework) {
    ProbeDialog dialog(GetParam().templateId);
    dialog.onInit = GetParam().init;
    dialog.onRun = [](ProbeDialog& d) { d.EndDialog(IDOK); };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(EqualRect(&dialog.afterInit, &dialog.running))
        << dialog.afterInit.left << "," << dialog.afterInit.top << " became " << dialog.running.left << ","
        << dialog.running.top;
}

// Three ways a dialog counts as placed: by its template, by SetWindowPos to 5,5 during init, or by
// being shown during init.
INSTANTIATE_TEST_SUITE_P(
    Rule, PlacedDialog,
    ::testing::Values(PlacedCase{"ByItsTemplate", kPlaced, [](ProbeDialog&) {}},
                      PlacedCase{"MovedDuringInit", kUnplaced,
                                 [](ProbeDialog& d) { SetWindowPos(d.m_hWnd, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
                      PlacedCase{"ShownDuringInit", kUnplaced, [](ProbeDialog& d) { ShowWindow(d.m_hWnd, SW_SHOW); }}),
    [](const ::testing::TestParamInfo<PlacedCase>& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    void (*end)(ProbeDialog&);
    INT_PTR result;
    int closes;
};
void PrintTo(const EndCase& ending, std::ostream* out) { *out << ending.name; }

class DialogEnd : public ::testing::TestWithParam<EndCase> {};

// After DoModal the object holds no handle, whichever way the run ended.
TEST_P(DialogEnd, DefaultHandlingEndsTheRun) {
    ProbeDialog dialog(kUnplaced);
    dialog.onRun = GetParam().end;
    EXPECT_EQ(dialog.DoModal(), GetParam().result);
    EXPECT_EQ(dialog.closes, GetParam().closes);
    EXPECT_EQ(dialog.m_hWnd, nullptr) << "the window is gone and let go of";
}

// The two posted commands end the run without passing OnClose. WM_CLOSE passes OnClose once, then
// Default, and ends with IDCANCEL.
INSTANTIATE_TEST_SUITE_P(
    Ways, DialogEnd,
    ::testing::Values(EndCase{"OkCommand", [](ProbeDialog& d) { endWith(d, IDOK); }, IDOK, 0},
                      EndCase{"CancelCommand", [](ProbeDialog& d) { endWith(d, IDCANCEL); }, IDCANCEL, 0},
                      EndCase{"CloseThroughDefault", [](ProbeDialog& d) { PostMessageW(d.m_hWnd, WM_CLOSE, 0, 0); },
                              IDCANCEL, 1}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(Framework, MessageMapsChainToTheBaseAndUnhandledCommandsReachTheApplication) {
    CountingApp app;
    ProbeDialog dialog(kUnplaced);
    // SendMessage returns only after handling, so both counts are final before `endWith` posts
    // IDOK.
    dialog.onRun = [](const ProbeDialog& d) {
        SendMessageW(d.m_hWnd, WM_COMMAND, kProbeCommand, 0);  // the dialog's own map
        SendMessageW(d.m_hWnd, WM_COMMAND, ID_HELP, 0);        // no window handles it: the application
        endWith(d, IDOK);                                      // CDialog's map, through the chain
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.probeCommands, 1);
    EXPECT_EQ(app.helps, 1);
}

// A template id with no resource makes DoModal return -1.
TEST(Framework, MissingTemplateFailsTheRun) {
    ProbeDialog dialog(999);
    EXPECT_EQ(dialog.DoModal(), -1);
}

}  // namespace
