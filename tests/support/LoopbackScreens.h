// The loopback test's screens as they reach a pipe (text mode makes each "\n" CR LF), written out
// here by hand and apart from the programs' own texts (gpio/LoopbackTexts.h): the tests hold the
// console to the maker's screen with them, and the station to reading it, so that a change to
// those texts shows.
#pragma once

#include <string>

namespace screens {

inline std::string title(int cycle) {
    return "[KOVRA-5120] Auto test GPI and GPO, Test times = " + std::to_string(cycle) +
           "\r\n======================================================\r\n";
}
inline const std::string kLowTexts = "Set Low for all of GPO\r\nCheck all GPI value = 0\r\n=========================\r\n";
inline const std::string kHighTexts = "\r\nSet High for all of GPO\r\nCheck all GPI value = 1\r\n=========================\r\n";
inline const std::string kAllLow = "GPI 12 = 0\r\nGPI 14 = 0\r\nGPI 16 = 0\r\nGPI 17 = 0\r\n";
inline const std::string kAllHigh = "GPI 12 = 1\r\nGPI 14 = 1\r\nGPI 16 = 1\r\nGPI 17 = 1\r\n";
inline const std::string kPassedCycle = kLowTexts + kAllLow + kHighTexts + kAllHigh;

}  // namespace screens
