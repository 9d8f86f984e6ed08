// The loopback test program, run for real against the simulated board: what it prints, the
// device calls it makes and when, and how it ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackScreens.h"
#include "TestBoard.h"

namespace {

using namespace screens;

std::vector<std::string> drives(int level) {
    std::vector<std::string> calls;
    for (int pin : {6, 7, 10, 11}) calls.push_back("JETAGPO 1 " + std::to_string(pin) + " " + std::to_string(level));
    return calls;
}
std::vector<std::string> reads(int level) {
    std::vector<std::string> calls;
    for (int pin : {12, 14, 16, 17}) calls.push_back("JETAGPI 0 " + std::to_string(pin) + " -> " + std::to_string(level));
    return calls;
}
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
const std::vector<std::string> kPassedCycleCalls = joined({drives(0), reads(0), drives(1), reads(1)});

using ConsoleTest = TestBoard;

TEST_F(ConsoleTest, PassedCycleShowsItsScreenAndCountsOnLive) {
    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    ASSERT_TRUE(console.started());
    // The title of cycle 2 arrives while the program runs: output is not held back until exit.
    ASSERT_TRUE(console.waitForOutput(title(2), 30000)) << console.output();
    EXPECT_EQ(console.wait(0), DWORD(STILL_ACTIVE));
    console.terminate();

    EXPECT_EQ(console.output().substr(0, title(1).size() + kPassedCycle.size() + title(2).size()),
              title(1) + kPassedCycle + title(2));

    const std::vector<TraceCall> trace = this->trace();
    ASSERT_GE(trace.size(), 17u);
    std::vector<std::string> firstCalls;
    for (std::size_t i = 0; i < 17; ++i) {
        firstCalls.push_back(trace[i].call);
        EXPECT_EQ(trace[i].processId, console.id());
    }
    EXPECT_EQ(firstCalls, joined({{"JETAGPIOInit"}, kPassedCycleCalls}));

    // One 1000 ms wait lies between the last write and the first read of each phase.
    for (std::size_t lastWrite : {4u, 12u}) {
        const auto gap = trace[lastWrite + 1].milliseconds - trace[lastWrite].milliseconds;
        EXPECT_GE(gap, 950u) << "after call " << lastWrite;
        EXPECT_LT(gap, 1900u) << "after call " << lastWrite;
    }
    // The title's wait comes before the first write.
    EXPECT_GE(trace[1].milliseconds - trace[0].milliseconds, 950u);
}

struct FailureCase {
    const char* name;
    std::vector<std::vector<std::wstring>> faults;  // simboard arguments
    std::string output;
    std::vector<std::string> calls;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class ConsoleFailure : public TestBoard, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleFailure, EndsAtTheFirstInputThatDoesNotFollow) {
    const FailureCase& failure = GetParam();
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    for (const auto& fault : failure.faults) ASSERT_NO_FATAL_FAILURE(simboard(fault));

    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    const DWORD status = console.finish(40000);
    EXPECT_EQ(status, 1u) << "a failed test ends with status 1";
    EXPECT_EQ(console.output(), failure.output);
    EXPECT_EQ(calls(), failure.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConsoleFailure,
    ::testing::Values(
        FailureCase{"LowPhaseInput14ReadsHigh",
                    {{L"fault", L"14", L"high"}},
                    title(1) + kLowTexts + "GPI 12 = 0\r\nGPI 14 = 1\r\nGPI14 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, drives(0), {"JETAGPI 0 12 -> 0", "JETAGPI 0 14 -> 1", "JETAGPIODeInit"}})},
        FailureCase{"HighPhaseOfCycle2Input17ReadsLow",
                    {{L"fault", L"17", L"low", L"from", L"4"}},
                    title(1) + kPassedCycle + title(2) + kLowTexts + kAllLow + kHighTexts +
                        "GPI 12 = 1\r\nGPI 14 = 1\r\nGPI 16 = 1\r\nGPI 17 = 0\r\nGPI17 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, kPassedCycleCalls, drives(0), reads(0), drives(1),
                            {"JETAGPI 0 12 -> 1", "JETAGPI 0 14 -> 1", "JETAGPI 0 16 -> 1", "JETAGPI 0 17 -> 0",
                             "JETAGPIODeInit"}})},
        FailureCase{"LowPhaseByte2",
                    {{L"fault", L"16", L"2"}},
                    title(1) + kLowTexts + "GPI 12 = 0\r\nGPI 14 = 0\r\nGPI 16 = 2\r\nGPI16 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, drives(0),
                            {"JETAGPI 0 12 -> 0", "JETAGPI 0 14 -> 0", "JETAGPI 0 16 -> 2", "JETAGPIODeInit"}})},
        FailureCase{"HighPhaseByte255",
                    {{L"fault", L"12", L"255", L"from", L"2"}},
                    title(1) + kLowTexts + kAllLow + kHighTexts + "GPI 12 = 255\r\nGPI12 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, drives(0), reads(0), drives(1), {"JETAGPI 0 12 -> 255", "JETAGPIODeInit"}})},
        // Input 14 is read once a phase: its third read is the low phase of cycle 2.
        FailureCase{"EveryThirdReadOfInput14Flips",
                    {{L"fault", L"14", L"flip", L"every", L"3"}},
                    title(1) + kPassedCycle + title(2) + kLowTexts + "GPI 12 = 0\r\nGPI 14 = 1\r\nGPI14 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, kPassedCycleCalls, drives(0),
                            {"JETAGPI 0 12 -> 0", "JETAGPI 0 14 -> 1", "JETAGPIODeInit"}})},
        // The byte starts at 0, so the first low phase passes on reads that store nothing.
        FailureCase{"ReadsThatNeverStore",
                    {{L"fault", L"12", L"none"}, {L"fault", L"14", L"none"}, {L"fault", L"16", L"none"},
                     {L"fault", L"17", L"none"}},
                    title(1) + kLowTexts + kAllLow + kHighTexts + "GPI 12 = 0\r\nGPI12 Test Failed\r\n",
                    joined({{"JETAGPIOInit"}, drives(0),
                            {"JETAGPI 0 12 -> none", "JETAGPI 0 14 -> none", "JETAGPI 0 16 -> none",
                             "JETAGPI 0 17 -> none"},
                            drives(1), {"JETAGPI 0 12 -> none", "JETAGPIODeInit"}})}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A flip by chance is the same sequence of good and bad reads each time it is set with the
// same seed, in any process: two runs end at the same read; another seed ends elsewhere.
TEST_F(ConsoleTest, FlipByChanceRepeatsWithItsSeed) {
    const auto runWithSeed = [&](const wchar_t* seed) {
        simboard({L"reset"});
        simboard({L"fault", L"14", L"flip", L"chance", L"0.3", L"seed", seed});
        ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
        EXPECT_EQ(console.finish(40000), 1u);
        return console.output();
    };
    const std::string first = runWithSeed(L"7"), again = runWithSeed(L"7"), other = runWithSeed(L"5");
    // Seed 7 flips the second read of input 14, seed 5 the third (and neither earlier).
    EXPECT_EQ(first, title(1) + kLowTexts + kAllLow + kHighTexts + "GPI 12 = 1\r\nGPI 14 = 0\r\nGPI14 Test Failed\r\n");
    EXPECT_EQ(again, first);
    EXPECT_EQ(other, title(1) + kPassedCycle + title(2) + kLowTexts + "GPI 12 = 0\r\nGPI 14 = 1\r\nGPI14 Test Failed\r\n");
}

}  // namespace
