// The panel: four rows, one per pin pair. The left half of a row drives the output pin from its
// High and Low radios; the right half shows the paired input pin, read at start and every second.
#pragma once

#include <cstdint>

#include "GpioPin.h"
#include "afxwin.h"
#include "resource.h"

class C_GPIO_SampleDlg : public CDialog {
public:
    explicit C_GPIO_SampleDlg(CWnd* pParent = nullptr);
    ~C_GPIO_SampleDlg() override;

    enum { IDD = IDD_KOVRA5120_GPIO_SAMPLE_DIALOG };

protected:
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedUpdate();
    void OnClose();
    void OnTimer(UINT_PTR nIDEvent);
    // The drive handler of one output radio.
    template <int RadioId>
    void OnBnClickedOutput();

    DECLARE_MESSAGE_MAP()

private:
    // Reads the input of pair `pair` into the input level byte.
    void ReadInput(std::size_t pair);
    // Checks the radio of `level` (0 = Low, else High) first, then unchecks its partner.
    void ShowLevel(int highRadio, int lowRadio, std::uint8_t level);
    void Drive(std::size_t pair, GpioLevel level);

    // Icon 128, shared and owned by the system: never destroyed.
    HICON m_hIcon;
    // The pin of the latest device call; every call takes its values from here.
    GpioPin m_currentPin{};
    // Receives every reading.
    std::uint8_t m_inputLevel = 0;
};
