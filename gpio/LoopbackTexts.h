// The loopback test's screen, text by text: what the maker's program prints on the board, which
// ours prints the same and the station reads back. Both take the texts from here, so that what
// one prints the other finds. Each line ends with "\n", which becomes CR LF on the way out.
//
//   [KOVRA-5120] Auto test GPI and GPO, Test times = 1      kTitle, then the cycle
//   ======================================================  kTitleRule
//   Set Low for all of GPO                                  kSetLow (after a blank line: kSetHigh)
//   Check all GPI value = 0                                 kCheckLow (kCheckHigh)
//   =========================                               kPhaseRule
//   GPI 12 = 0                                              kReading, the input (two digits), kReads, the byte
//   GPI14 Test Failed                                       kFailed, the input (two digits), kFailedEnd
#pragma once

namespace loopback {

inline constexpr char kTitle[] = "[KOVRA-5120] Auto test GPI and GPO, Test times = ";
inline constexpr char kTitleRule[] = "======================================================";
inline constexpr char kSetLow[] = "Set Low for all of GPO";
inline constexpr char kCheckLow[] = "Check all GPI value = 0";
inline constexpr char kSetHigh[] = "Set High for all of GPO";
inline constexpr char kCheckHigh[] = "Check all GPI value = 1";
inline constexpr char kPhaseRule[] = "=========================";
inline constexpr char kReading[] = "GPI ";
inline constexpr char kReads[] = " = ";
inline constexpr char kFailed[] = "GPI";
inline constexpr char kFailedEnd[] = " Test Failed";

}  // namespace loopback
