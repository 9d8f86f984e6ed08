// PanelTest: the real panel program on a fresh simulated board, and what its tests ask of it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PanelWindow.h"
#include "TestBoard.h"

inline const std::wstring kPanelCaption = L"KOVRA-5120__GPIO_Sample";
inline const std::wstring kAboutCaption = L"About KOVRA-5120_GPIO_Sample";

class PanelTest : public TestBoard {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    }

    // Starts the panel and waits for its window.
    void open() {
        m_panel = std::make_unique<ChildProcess>(L"KOVRA-5120_GPIO_Sample.exe");
        ASSERT_TRUE(m_panel->started());
        m_window = waitForDialog(m_panel->id(), kPanelCaption);
        ASSERT_NE(m_window, nullptr) << "no panel window";
    }

    // Sends the panel a system command and gives the About box it opens, or null.
    HWND openAbout(UINT command = 0x0010) {
        PostMessageW(m_window, WM_SYSCOMMAND, command, 0);
        return waitForDialog(m_panel->id(), kAboutCaption, 5000);
    }

    // The level a row's pair of radios shows: 1 High, 0 Low, -1 neither or both.
    int shown(int highRadio, int lowRadio) const {
        const bool high = isChecked(m_window, highRadio), low = isChecked(m_window, lowRadio);
        return high == low ? -1 : high ? 1 : 0;
    }

    std::size_t countCalls(const std::string& call) const {
        const std::vector<std::string> all = calls();
        return std::count(all.begin(), all.end(), call);
    }

    std::unique_ptr<ChildProcess> m_panel;
    HWND m_window = nullptr;
};
