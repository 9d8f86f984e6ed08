// The panel's dialog: its message map, the output radios that drive their pins, and the timer that
// reads the inputs every second.
#include "GPIO_SampleDlg.h"

#include <array>

#include "AboutDlg.h"
#include "DeviceLibrary.h"
#include "MinimisedIcon.h"

namespace {

constexpr UINT_PTR kRefreshTimer = 0;
constexpr UINT kRefreshMilliseconds = 1000;

// The radios of each row, in pin-map order (output i is wired to input i).
struct RowRadios {
    int outputHigh, outputLow, inputHigh, inputLow;
};
constexpr std::array<RowRadios, kPinPairCount> kRows{{
    {IDC_GPO06_HIGH, IDC_GPO06_LOW, IDC_GPI12_HIGH, IDC_GPI12_LOW},
    {IDC_GPO07_HIGH, IDC_GPO07_LOW, IDC_GPI14_HIGH, IDC_GPI14_LOW},
    {IDC_GPO10_HIGH, IDC_GPO10_LOW, IDC_GPI16_HIGH, IDC_GPI16_LOW},
    {IDC_GPO11_HIGH, IDC_GPO11_LOW, IDC_GPI17_HIGH, IDC_GPI17_LOW},
}};

constexpr int kInputRadios[] = {IDC_GPI17_HIGH, IDC_GPI17_LOW, IDC_GPI16_HIGH, IDC_GPI16_LOW,
                                IDC_GPI14_HIGH, IDC_GPI14_LOW, IDC_GPI12_HIGH, IDC_GPI12_LOW};

// What a click on each output radio drives: the row's output pin, at the radio's level.
struct DriveRadio {
    int id;
    std::size_t pair;
    GpioLevel level;
};
constexpr DriveRadio kDriveRadios[] = {
    {IDC_GPO06_HIGH, 0, High}, {IDC_GPO06_LOW, 0, Low}, {IDC_GPO07_HIGH, 1, High}, {IDC_GPO07_LOW, 1, Low},
    {IDC_GPO10_HIGH, 2, High}, {IDC_GPO10_LOW, 2, Low}, {IDC_GPO11_HIGH, 3, High}, {IDC_GPO11_LOW, 3, Low},
};

constexpr std::size_t driveIndex(int id) {
    std::size_t index = 0;
    while (index < std::size(kDriveRadios) && kDriveRadios[index].id != id) ++index;
    return index;
}

}  // namespace

BEGIN_MESSAGE_MAP(C_GPIO_SampleDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_UPDATE, &C_GPIO_SampleDlg::OnBnClickedUpdate)
    ON_WM_CLOSE()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_GPO06_HIGH, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO06_HIGH>)
    ON_BN_CLICKED(IDC_GPO06_LOW, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO06_LOW>)
    ON_BN_CLICKED(IDC_GPO07_HIGH, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO07_HIGH>)
    ON_BN_CLICKED(IDC_GPO07_LOW, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO07_LOW>)
    ON_BN_CLICKED(IDC_GPO10_HIGH, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO10_HIGH>)
    ON_BN_CLICKED(IDC_GPO10_LOW, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO10_LOW>)
    ON_BN_CLICKED(IDC_GPO11_HIGH, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO11_HIGH>)
    ON_BN_CLICKED(IDC_GPO11_LOW, &C_GPIO_SampleDlg::OnBnClickedOutput<IDC_GPO11_LOW>)
END_MESSAGE_MAP()

C_GPIO_SampleDlg::C_GPIO_SampleDlg(CWnd* pParent)
    : CDialog(IDD, pParent), m_hIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

C_GPIO_SampleDlg::~C_GPIO_SampleDlg() = default;

BOOL C_GPIO_SampleDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The About entry goes after a separator at the end of the system menu, if there is one
    // and string 101 has text.
    CMenu systemMenu = GetSystemMenu(FALSE);
    if (systemMenu.m_hMenu != nullptr) {
        CString aboutText;
        aboutText.LoadString(IDS_ABOUTBOX);
        if (!aboutText.IsEmpty()) {
            systemMenu.AppendMenu(MF_SEPARATOR);
            systemMenu.AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    JETAGPIOInit();

    for (int radio : kInputRadios) GetDlgItem(radio).EnableWindow(FALSE);

    // Each row starts as its input reads, outputs included: setting a radio drives nothing.
    for (std::size_t pair = 0; pair < kPinPairCount; ++pair) {
        ReadInput(pair);
        ShowLevel(kRows[pair].inputHigh, kRows[pair].inputLow, m_inputLevel);
        ShowLevel(kRows[pair].outputHigh, kRows[pair].outputLow, m_inputLevel);
    }

    SetTimer(kRefreshTimer, kRefreshMilliseconds, nullptr);
    return TRUE;
}

// Every identifier from 0x0010 to 0x001F opens the About box; the high bits are ignored.
void C_GPIO_SampleDlg::OnSysCommand(UINT nID, LPARAM) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        return;
    }
    Default();
}

// The panel has no minimise box, but a minimised panel still draws its icon.
void C_GPIO_SampleDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const SIZE icon{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    RECT client{};
    GetClientRect(&client);
    const POINT at = MinimisedIconPosition(SIZE{client.right - client.left, client.bottom - client.top}, icon);
    dc.DrawIcon(at.x, at.y, m_hIcon);
}

HCURSOR C_GPIO_SampleDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void C_GPIO_SampleDlg::OnBnClickedUpdate() {}

void C_GPIO_SampleDlg::OnClose() {
    KillTimer(kRefreshTimer);
    Default();
}

// Any timer: the refresh reads every input and leaves the output radios alone.
void C_GPIO_SampleDlg::OnTimer(UINT_PTR) {
    for (std::size_t pair = 0; pair < kPinPairCount; ++pair) {
        ReadInput(pair);
        ShowLevel(kRows[pair].inputHigh, kRows[pair].inputLow, m_inputLevel);
    }
    Default();
}

template <int RadioId>
void C_GPIO_SampleDlg::OnBnClickedOutput() {
    constexpr std::size_t index = driveIndex(RadioId);
    static_assert(index < std::size(kDriveRadios), "not an output radio");
    Drive(kDriveRadios[index].pair, kDriveRadios[index].level);
}

void C_GPIO_SampleDlg::ReadInput(std::size_t pair) {
    m_currentPin.group = GPI;
    m_currentPin.pin = kInputPins[pair].pin;
    JETAGPI(m_currentPin.group, m_currentPin.pin, &m_inputLevel);
}

void C_GPIO_SampleDlg::Drive(std::size_t pair, GpioLevel level) {
    m_currentPin = GpioPin{GPO, kOutputPins[pair].pin, level};
    JETAGPO(m_currentPin.group, m_currentPin.pin, m_currentPin.level);
}

void C_GPIO_SampleDlg::ShowLevel(int highRadio, int lowRadio, std::uint8_t level) {
    const int checked = level != 0 ? highRadio : lowRadio;
    const int unchecked = level != 0 ? lowRadio : highRadio;
    GetDlgItem(checked).SendMessage(BM_SETCHECK, BST_CHECKED);
    GetDlgItem(unchecked).SendMessage(BM_SETCHECK, BST_UNCHECKED);
}
