// The simulated board: wiring, faults, the state it shares between processes, what it does with
// calls it must refuse, and its control program.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "Board.h"
#include "TestBoard.h"

namespace {

// Result codes of our simulated board.
constexpr int kOk = 0, kNotOpen = 1, kBadArgument = 2, kNoBoard = 3;
// Placed in a byte before a call, so a byte that still holds it afterwards shows the call stored
// nothing there.
constexpr std::uint8_t kUntouched = 0xA5;

// The simulated board's DLL, loaded afresh for each test, so that each test starts as a new
// process would: with GPIO access closed.
class Simulator : public TestBoard {
protected:
    // The library is loaded after the base fixture's own setup, so every test begins with the
    // simulated board's DLL freshly loaded and GPIO access closed.
    void SetUp() override {
        TestBoard::SetUp();
        load();
    }
    void TearDown() override {
        // The library is released before the base fixture tears down, the reverse of the order in
        // SetUp; a failed load leaves the handle null, and then nothing is freed.
        if (m_library) FreeLibrary(m_library);
        TestBoard::TearDown();
    }

    // Unloading and loading the DLL again gives it the state a new process finds. It is the
    // build of this test program's own machine; the control program is the one under test.
    void load() {
        // Windows hands back the already loaded module, with its state, to a second LoadLibrary,
        // so the old one must be freed first for the reload to start fresh.
        if (m_library) FreeLibrary(m_library);
        m_library = LoadLibraryW((testFolder() + L"KOVRA5120_GPIO_SDK.dll").c_str());
        // A fatal failure here returns only from load, so a caller in a test body wraps load in
        // ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_NE(m_library, nullptr);
        // Each entry point is looked up by its exported name and stored with the pointer type its
        // calls below expect.
        init = function<int()>("JETAGPIOInit");
        write = function<int(std::uint8_t, std::uint8_t, std::uint8_t)>("JETAGPO");
        read = function<int(std::uint8_t, std::uint8_t, std::uint8_t*)>("JETAGPI");
        deinit = function<int()>("JETAGPIODeInit");
    }

    template <typename Signature>
    Signature* function(const char* name) {
        // Casts the FARPROC through void* to a pointer of the requested signature; for example,
        // function<int()> yields an int(*)().
        return reinterpret_cast<Signature*>(reinterpret_cast<void*>(GetProcAddress(m_library, name)));
    }

    // The byte a read of `pin` stores, or kUntouched.
    std::uint8_t levelOf(std::uint8_t pin) {
        // The return code of the read is ignored: a refused read leaves the sentinel, which the
        // tests then compare against.
        std::uint8_t level = kUntouched;
        read(GPI_GROUP, pin, &level);
        return level;
    }

    // Reads use group 0 and writes use group 1; any other group, or a pin used in the wrong group,
    // is refused with kBadArgument.
    static constexpr std::uint8_t GPI_GROUP = 0, GPO_GROUP = 1;
    HMODULE m_library = nullptr;
    int (*init)() = nullptr;
    int (*write)(std::uint8_t, std::uint8_t, std::uint8_t) = nullptr;
    int (*read)(std::uint8_t, std::uint8_t, std::uint8_t*) = nullptr;
    int (*deinit)() = nullptr;
};

// Wired in pairs by index: output 6 drives input 12, 7 drives 14, 10 drives 16 and 11 drives 17.
constexpr std::uint8_t kOutputs[] = {6, 7, 10, 11};
constexpr std::uint8_t kInputs[] = {12, 14, 16, 17};

// Each output is left high once it has been written. After pair 1 (output 7), inputs 12 and 14
// read 1 while 16 and 17 still read 0; lowering output 10 afterwards drops input 16 alone.
TEST_F(Simulator, EachInputFollowsItsPairedOutputOnly) {
    ASSERT_EQ(init(), kOk);
    for (std::size_t pair = 0; pair < 4; ++pair) {
        EXPECT_EQ(write(GPO_GROUP, kOutputs[pair], 1), kOk);
        for (std::size_t input = 0; input < 4; ++input) {
            EXPECT_EQ(levelOf(kInputs[input]), input <= pair ? 1 : 0) << "output " << int(kOutputs[pair]);
        }
    }
    EXPECT_EQ(write(GPO_GROUP, 10, 0), kOk);
    EXPECT_EQ(levelOf(16), 0);
    EXPECT_EQ(levelOf(17), 1);
}

// The neighbouring bytes keep the sentinel, which shows a read stores one byte at the pointer and
// writes nothing around it.
TEST_F(Simulator, ReadStoresIntoExactlyOneByte) {
    ASSERT_EQ(init(), kOk);
    write(GPO_GROUP, 6, 1);
    std::uint8_t bytes[3] = {kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(read(GPI_GROUP, 12, &bytes[1]), kOk);
    EXPECT_EQ(bytes[0], kUntouched);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], kUntouched);
}

// Before init, every call returns kNotOpen, deinit included, and a refused read leaves the
// caller's byte as it was.
TEST_F(Simulator, CallsBeforeOpeningAndAfterClosingDoNothing) {
    std::uint8_t level = kUntouched;
    EXPECT_EQ(write(GPO_GROUP, 6, 1), kNotOpen);
    EXPECT_EQ(read(GPI_GROUP, 12, &level), kNotOpen);
    EXPECT_EQ(level, kUntouched);
    EXPECT_EQ(deinit(), kNotOpen);

    ASSERT_EQ(init(), kOk);
    EXPECT_EQ(levelOf(12), 0) << "the refused write drove nothing";
    EXPECT_EQ(deinit(), kOk);
    EXPECT_EQ(write(GPO_GROUP, 6, 1), kNotOpen);
    EXPECT_EQ(read(GPI_GROUP, 12, &level), kNotOpen);
    EXPECT_EQ(level, kUntouched);
}

// The refused writes are: the input group, an input pin, pin 5 and pin 255 outside the map, level
// 2, and group 2. The refused reads are: the output group, an output pin, the unwired pin 13, and
// pin 0.
TEST_F(Simulator, CallsOutsideThePinMapAreRefusedAndChangeNothing) {
    ASSERT_EQ(init(), kOk);
    struct Write { std::uint8_t group, pin, level; };
    for (const Write& bad : {Write{GPI_GROUP, 6, 1}, Write{GPO_GROUP, 12, 1}, Write{GPO_GROUP, 5, 1},
                             Write{GPO_GROUP, 255, 1}, Write{GPO_GROUP, 6, 2}, Write{2, 6, 1}}) {
        EXPECT_EQ(write(bad.group, bad.pin, bad.level), kBadArgument)
            << int(bad.group) << " " << int(bad.pin) << " " << int(bad.level);
    }
    struct Read { std::uint8_t group, pin; };
    for (const Read& bad : {Read{GPO_GROUP, 12}, Read{GPI_GROUP, 6}, Read{GPI_GROUP, 13}, Read{GPI_GROUP, 0}}) {
        std::uint8_t level = kUntouched;
        EXPECT_EQ(read(bad.group, bad.pin, &level), kBadArgument) << int(bad.group) << " " << int(bad.pin);
        EXPECT_EQ(level, kUntouched);
    }
    // A null destination is refused as well, with no attempt to store through it.
    EXPECT_EQ(read(GPI_GROUP, 12, nullptr), kBadArgument);
    // All four inputs still read 0, so none of the refused writes drove an output.
    for (std::uint8_t input : kInputs) EXPECT_EQ(levelOf(input), 0) << int(input);
}

// Each fault, as the control program sets it, with the output driven to `driven`: what reads
// 1 to 3 of the pin store.
struct FaultCase {
    // The words that follow "fault 14" on the control program's command line.
    std::vector<std::wstring> fault;
    // The level written to output 7, the output paired with input 14.
    std::uint8_t driven;
    // The bytes expected from the first, second and third reads of input 14.
    std::uint8_t stored[3];
};
// Googletest prints a parameter with this function, so a failing case is shown by its fault words,
// for example "high from 2 ".
void PrintTo(const FaultCase& fault, std::ostream* out) {
    for (const auto& word : fault.fault) *out << narrow(word) << ' ';
}

class SimulatorFault : public Simulator, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatorFault, StoresWhatTheFaultSaysFromItsRead) {
    const FaultCase& fault = GetParam();
    // The reset clears any earlier fault or level, so only this case's fault is in force on input
    // 14.
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    std::vector<std::wstring> arguments = {L"fault", L"14"};
    arguments.insert(arguments.end(), fault.fault.begin(), fault.fault.end());
    ASSERT_NO_FATAL_FAILURE(simboard(arguments));
    ASSERT_EQ(init(), kOk);
    write(GPO_GROUP, 7, fault.driven);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(levelOf(14), fault.stored[i]) << "read " << i + 1;
    // Output 6 is never driven here, so input 12 reads 0 if the fault on 14 reaches no other
    // input.
    EXPECT_EQ(levelOf(12), 0) << "the other inputs stay wired";
}

// Worked cases: "high from 2" with output 7 low reads 0 first, since the pin follows its wire, and
// then 1, 1. "flip every 2" with output 7 high inverts only the second read, giving 1, 0, 1.
// "none" stores nothing, so the sentinel stays.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFault,
    ::testing::Values(FaultCase{{L"wired"}, 1, {1, 1, 1}},
                      FaultCase{{L"low"}, 1, {0, 0, 0}},
                      FaultCase{{L"high"}, 0, {1, 1, 1}},
                      FaultCase{{L"255"}, 0, {255, 255, 255}},
                      FaultCase{{L"0"}, 1, {0, 0, 0}},
                      FaultCase{{L"none"}, 1, {kUntouched, kUntouched, kUntouched}},
                      FaultCase{{L"high", L"from", L"2"}, 0, {0, 1, 1}},
                      FaultCase{{L"2", L"from", L"3"}, 1, {1, 1, 2}},
                      FaultCase{{L"none", L"from", L"3"}, 1, {1, 1, kUntouched}},
                      FaultCase{{L"flip", L"every", L"2"}, 1, {1, 0, 1}},
                      FaultCase{{L"flip", L"every", L"1", L"from", L"2"}, 0, {0, 1, 1}},
                      FaultCase{{L"flip", L"chance", L"1", L"seed", L"9"}, 1, {0, 0, 0}},
                      // Seed 5 draws a life of 2 cycles (LifeDraw): the fault begins at read 3.
                      FaultCase{{L"high", L"life", L"4", L"2.5", L"seed", L"5"}, 0, {0, 0, 1}},
                      FaultCase{{L"none", L"life", L"4", L"2.5", L"seed", L"5"}, 1, {1, 1, kUntouched}}));

// A board's life as drawn for a seed. U for seeds 0 and 1 is the first uniform of the
// original MT19937 seeded so (0.548813503927325, 0.417022004702574); the cycles were worked
// out from U apart from this code, with CPython's own MT19937 given the same seeded state.
struct LifeCase {
    // The Weibull shape and scale that drawLife is given.
    double shape, scale;
    std::uint32_t seed;
    // The whole cycle the draw must return for this seed; kLongestLife is the value it must reach
    // when the draw lies far out.
    std::uint32_t cycle;
};

TEST(LifeDraw, EachSeedGivesItsOwnCycleInEveryBuild) {
    for (const LifeCase& life : {LifeCase{2, 1000, 0, 893}, LifeCase{1.5, 40, 1, 27}, LifeCase{1.5, 40, 2, 28},
                                 LifeCase{0.6, 400, 3, 276}, LifeCase{4, 2.5, 5, 2},
                                 LifeCase{0.3, 1e6, 4294967295u, 508},
                                 LifeCase{1, 1e-3, 3, 1},                      // rounded up to the first cycle
                                 LifeCase{0.05, 1e6, 4, simboard::kLongestLife}}) {  // far past any run
        // Every case names its seed, so the expected cycle is fixed for a seed, and a change to
        // the draw or to its generator changes these numbers.
        EXPECT_EQ(simboard::drawLife(life.shape, life.scale, life.seed), life.cycle)
            << "shape " << life.shape << " scale " << life.scale << " seed " << life.seed;
    }
}

// Over 20000 seeds, the share of lives within the Weibull's quartiles and median is 1/4, 1/2 and
// 3/4: T <= k exactly when the continuous draw is, so P(T <= k) = 1 - exp(-(k / scale)^shape) for a
// whole k. The bound is five standard deviations of such a share; the draw is deterministic, so
// the figures are the same on every run.
TEST(LifeDraw, LivesOverManySeedsFollowTheWeibull) {
    constexpr std::uint32_t kSeeds = 20000;
    // Three shapes are checked: one below 1, one between 1 and 2, and one at 3, each with its own
    // scale.
    for (const auto& [shape, scale] : {std::pair{0.6, 400.0}, std::pair{1.5, 40.0}, std::pair{3.0, 1000.0}}) {
        std::vector<std::uint32_t> lives;
        // Seeds 0 to 19999 in turn, so the sample is the same on every run.
        for (std::uint32_t seed = 0; seed < kSeeds; ++seed) lives.push_back(simboard::drawLife(shape, scale, seed));
        for (double p : {0.25, 0.5, 0.75}) {
            // k is the Weibull quantile rounded to a whole cycle. For shape 1.5, scale 40 and p
            // 0.5, this gives 40 × 0.693^(2/3) ≈ 31.3, so k is 31.
            const double k = std::round(scale * std::pow(-std::log(1 - p), 1 / shape));
            // The share is compared with the distribution at the whole k rather than with p. At k
            // 31 this is 1 − exp(−0.775^1.5) ≈ 0.494.
            const double expected = 1 - std::exp(-std::pow(k / scale, shape));
            const double share = double(std::count_if(lives.begin(), lives.end(), [&](std::uint32_t t) { return t <= k; })) / kSeeds;
            EXPECT_NEAR(share, expected, 0.015) << "shape " << shape << " scale " << scale << ": lives of at most " << k;
        }
    }
}

// The row of input 14 in the control program's show.
std::string rowOf14(const std::string& shown) {
    // rfind from position 0 is a starts-with test. The row that begins with output 07 is the row
    // that carries input 14 and its fault text.
    for (const std::string& line : linesOf(shown)) {
        if (line.rfind("GPO_07", 0) == 0) return line;
    }
    // With no such row, the whole output is returned, so the failing check prints everything that
    // was shown.
    return shown;
}

TEST_F(TestBoard, ControlProgramShowsALifeDrawsItAnewAndResetClearsIt) {
    const auto show = [&] {
        // Each call runs the control program's show in a new process, and a non-zero exit is
        // reported together with its error stream.
        ChildProcess child(L"simboard.exe", {L"show"});
        EXPECT_EQ(child.finish(), 0u) << child.errors();
        return rowOf14(child.output());
    };
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"14", L"low", L"life", L"0.6", L"400", L"seed", L"3"}));
    // The expected cycle is taken from drawLife itself, so the test checks that show reports the
    // draw for these parameters without fixing a number here.
    const std::string life = "stuck low from cycle " + std::to_string(simboard::drawLife(0.6, 400, 3)) +
                             ", life shape 0.6 scale 400 seed 3";
    EXPECT_NE(show().find(life), std::string::npos) << show();

    // Setting a new fault on input 14 replaces the first one, and its life is drawn from the new
    // shape, scale and seed.
    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"14", L"high", L"life", L"1.5", L"40", L"seed", L"2"}));
    EXPECT_NE(show().find("stuck high from cycle " + std::to_string(simboard::drawLife(1.5, 40, 2)) +
                          ", life shape 1.5 scale 40 seed 2"),
              std::string::npos)
        << show();
    // Setting the first fault again must give back the same cycle, because the draw depends only
    // on shape, scale and seed.
    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"14", L"low", L"life", L"0.6", L"400", L"seed", L"3"}));
    EXPECT_NE(show().find(life), std::string::npos) << "the same seed, the same life: " << show();

    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    // After the reset the row is compared whole: output low, no reads counted on the input, and
    // the input back to wired.
    EXPECT_EQ(show(), "GPO_07  0      GPI_14  0      wired");
}

TEST_F(Simulator, NoBoardFailsOpeningAndEveryCall) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    // Output 6 is driven high by the control program before the board goes absent, so the final
    // read shows whether any later write got through.
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", L"1"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"board", L"absent"}));
    // A failed init leaves access closed, so the write that follows gets kNotOpen and not
    // kNoBoard.
    EXPECT_EQ(init(), kNoBoard);
    EXPECT_EQ(write(GPO_GROUP, 6, 0), kNotOpen);
    EXPECT_EQ(levelOf(12), kUntouched);

    ASSERT_NO_FATAL_FAILURE(simboard({L"board", L"present"}));
    ASSERT_EQ(init(), kOk);
    // Once the board goes absent after a successful init, calls return kNoBoard, and the read
    // still stores nothing.
    ASSERT_NO_FATAL_FAILURE(simboard({L"board", L"absent"}));
    EXPECT_EQ(write(GPO_GROUP, 6, 0), kNoBoard);
    EXPECT_EQ(levelOf(12), kUntouched);

    ASSERT_NO_FATAL_FAILURE(simboard({L"board", L"present"}));
    EXPECT_EQ(levelOf(12), 1) << "the writes while absent changed nothing";
}

TEST_F(Simulator, BoardOutlivesAProcessAndIsSharedWithOthers) {
    ASSERT_EQ(init(), kOk);
    ASSERT_EQ(write(GPO_GROUP, 7, 1), kOk);

    // Another process sees what this one drove, and this one sees what the other drove.
    ChildProcess show(L"simboard.exe", {L"show"});
    ASSERT_EQ(show.finish(), 0u);
    // Output 7 shows as high in a separate process, so the level was written to the shared board
    // and not kept only in this process.
    EXPECT_NE(show.output().find("GPO_07  1      GPI_14"), std::string::npos) << show.output();
    // The drive comes from another process, and this process's library sees it on the next read of
    // input 17.
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"11", L"1"}));
    EXPECT_EQ(levelOf(17), 1);

    // A new process starts with GPIO access closed but finds the pins as they were left.
    ASSERT_NO_FATAL_FAILURE(load());
    std::uint8_t level = kUntouched;
    EXPECT_EQ(read(GPI_GROUP, 14, &level), kNotOpen);
    ASSERT_EQ(init(), kOk);
    EXPECT_EQ(levelOf(14), 1);
    EXPECT_EQ(levelOf(12), 0);
}

TEST_F(Simulator, ConcurrentUsersLoseNoUpdate) {
    // The reset zeroes the read counts, so the total shown afterwards comes from these two threads
    // alone.
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_EQ(init(), kOk);
    constexpr int kReadsEach = 150;
    auto reader = [this] {
        for (int i = 0; i < kReadsEach; ++i) levelOf(16);
    };
    // Two threads read input 16 at the same time; 150 reads each must add up to a count of 300,
    // and a lost update would show fewer.
    std::thread first(reader), second(reader);
    first.join();
    second.join();

    ChildProcess show(L"simboard.exe", {L"show"});
    ASSERT_EQ(show.finish(), 0u);
    EXPECT_NE(show.output().find("GPI_16  300"), std::string::npos) << show.output();
}

TEST_F(Simulator, TracesEveryCallWithItsArgumentsAndTheByteStored) {
    std::uint8_t level = 0;
    // The refused write is traced as well: the trace records each call as it was made, not only
    // the calls that were accepted.
    write(GPO_GROUP, 6, 1);  // refused: not open yet
    init();
    write(GPO_GROUP, 10, 1);
    read(GPI_GROUP, 16, &level);
    read(GPI_GROUP, 13, &level);
    deinit();

    const std::vector<TraceCall> trace = this->trace();
    // A read that stores nothing, like the one of the unwired pin 13, is traced as "-> none".
    ASSERT_EQ(calls(), (std::vector<std::string>{"JETAGPO 1 6 1", "JETAGPIOInit", "JETAGPO 1 10 1",
                                                 "JETAGPI 0 16 -> 1", "JETAGPI 0 13 -> none", "JETAGPIODeInit"}));
    // Each entry carries this process's id, and the times never go backwards from one entry to the
    // next.
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].processId, GetCurrentProcessId());
        if (i > 0) {
            EXPECT_GE(trace[i].milliseconds, trace[i - 1].milliseconds);
        }
    }
}

// The control program: a bad argument is one line on the error stream and a non-zero exit,
// and the board file stays as it was.
class SimboardArguments : public TestBoard, public ::testing::WithParamInterface<std::vector<std::wstring>> {};

TEST_P(SimboardArguments, BadArgumentIsRefusedAndChangesNothing) {
    // The board gets a known state with output 6 high, so a bad argument that changed anything
    // would alter the file's bytes.
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", L"1"}));
    const std::string before = readFile(m_boardFile);

    ChildProcess control(L"simboard.exe", GetParam());
    // Exit code 2 marks a refused argument; the damaged and missing file tests expect 1 instead.
    EXPECT_EQ(control.finish(), 2u);
    const std::string errors = control.errors();
    EXPECT_EQ(errors.rfind("kovra: ", 0), 0u) << errors;
    // The first newline must be the last character, so the error text is one line ending in a
    // newline.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    EXPECT_EQ(control.output(), "");
    EXPECT_EQ(readFile(m_boardFile), before);
}

// The cases cover an empty command, an unknown command, an extra word, pins outside the map or
// unwired, out-of-range levels and bytes, a missing schedule, zero periods and chances, NaN and
// infinite lives, a seed above 32 bits, a life mixed with "from", and malformed wave arguments.
INSTANTIATE_TEST_SUITE_P(
    Control, SimboardArguments,
    ::testing::Values(std::vector<std::wstring>{}, std::vector<std::wstring>{L"frob"},
                      std::vector<std::wstring>{L"show", L"extra"},
                      std::vector<std::wstring>{L"drive", L"5", L"1"},
                      std::vector<std::wstring>{L"drive", L"12", L"1"},
                      std::vector<std::wstring>{L"drive", L"6", L"2"},
                      std::vector<std::wstring>{L"drive", L"6", L"-1"},
                      std::vector<std::wstring>{L"drive", L"6"},
                      std::vector<std::wstring>{L"fault", L"13", L"low"},
                      std::vector<std::wstring>{L"fault", L"12", L"256"},
                      std::vector<std::wstring>{L"fault", L"12", L"sideways"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"from", L"0"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"after", L"2"},
                      std::vector<std::wstring>{L"board", L"maybe"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"every", L"0"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"every", L"x"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"every", L"3", L"from", L"0"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"chance", L"0", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"chance", L"1.5", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"chance", L"0.5", L"seed", L"-1"},
                      std::vector<std::wstring>{L"fault", L"12", L"flip", L"chance", L"0.5"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0", L"400", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"-0.6", L"400", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"nan", L"400", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"0", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"inf", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400x", L"seed", L"1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400", L"seed", L"x"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400", L"seed", L"-1"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400", L"seed",
                                                L"4294967296"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400"},
                      std::vector<std::wstring>{L"fault", L"12", L"low", L"life", L"0.6", L"400", L"seed", L"1",
                                                L"from", L"2"},
                      std::vector<std::wstring>{L"fault", L"12", L"wired", L"life", L"0.6", L"400", L"seed", L"1"},
                      std::vector<std::wstring>{L"wave", L"trace.txt"},
                      std::vector<std::wstring>{L"wave", L"trace.txt", L"out.png"},
                      std::vector<std::wstring>{L"wave", L"--bits", L"trace.txt", L"out.vcd"}));

// Where the programs under test are PE32 and this test program is x86_64, the two builds of
// the simulated board share one board file: the PE32 loopback test, through the PE32 library,
// meets a fault that the x86_64 control program set, and that control program then shows what
// the PE32 library drove and counted.
TEST_F(TestBoard, BoardFileIsSharedByBothBuildsOfTheSimulatedBoard) {
    // The control program is taken from this test program's own folder, so it is the other build
    // from the console program run below.
    const std::wstring ownControl = testFolder() + L"simboard.exe";
    // When both folders are the same, a single build is under test and there is nothing to compare
    // between builds; the comparison ignores case, as Windows paths do.
    if (_wcsicmp(testFolder().c_str(), programFolder().c_str()) == 0) {
        GTEST_SKIP() << "the programs under test are this test program's own build";
    }
    const auto control = [&](const std::vector<std::wstring>& arguments) {
        ChildProcess child(ownControl, arguments);
        EXPECT_EQ(child.finish(), 0u) << child.errors();
        return child.output();
    };
    control({L"reset"});
    // Input 17 reads as wired until its fourth read, and is held low from that read on.
    control({L"fault", L"17", L"low", L"from", L"4"});

    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    // The console program is given a wait bound, and its exit code 1 is the one it gives when it
    // reports a failed test.
    EXPECT_EQ(console.finish(40000), 1u);
    EXPECT_NE(console.output().find("GPI 17 = 0\r\nGPI17 Test Failed\r\n"), std::string::npos) << console.output();

    const std::string shown = control({L"show"});
    // Each input was read four times and each output was left high; only input 17's row shows the
    // fault, counted in reads.
    for (const char* row : {"GPO_06  1      GPI_12  4 ", "GPO_07  1      GPI_14  4 ", "GPO_10  1      GPI_16  4 ",
                            "GPO_11  1      GPI_17  4      stuck low from read 4"}) {
        EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
    }
}

TEST_F(TestBoard, ControlProgramRefusesAMissingBoardFile) {
    ChildProcess show(L"simboard.exe", {L"show"});
    EXPECT_EQ(show.finish(), 1u);
    EXPECT_NE(show.errors().find("no board file"), std::string::npos) << show.errors();
    // GetFileAttributesW fails for a path that does not exist, so this shows that show created no
    // board file.
    EXPECT_EQ(GetFileAttributesW(m_boardFile.c_str()), INVALID_FILE_ATTRIBUTES) << "and makes none";
}

}  // namespace

// A damaged or missing board file: the control program says so in one line and leaves it be;
// the library carries on with a clean board.
struct DamagedFile {
    // The test name for the case, also used by PrintTo.
    const char* name;
    void (*damage)(const std::wstring& file);  // after a valid board has been written
    // Text that the control program's single error line must contain.
    const char* problem;
};
// Printing only the name keeps googletest from dumping the struct's bytes, function pointer
// included.
void PrintTo(const DamagedFile& damaged, std::ostream* out) { *out << damaged.name; }

void writeBytes(const std::wstring& file, const std::string& bytes) {
    // CREATE_ALWAYS replaces any existing content, so the file holds exactly these bytes; the
    // handle closes when it leaves scope.
    UniqueFileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(handle.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

class SimulatorDamagedFile : public Simulator, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(SimulatorDamagedFile, ControlProgramRefusesItAndTheLibraryStartsClean) {
    // A valid board is written first, with output 6 high, so the damage has a file to work on and
    // the later clean read of input 12 can be told apart from it.
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", L"1"}));
    GetParam().damage(m_boardFile);
    const std::string damaged = readFile(m_boardFile);

    // Both a command that only reads the board and one that would write it are refused with exit
    // code 1, and neither rewrites the damaged file.
    for (const std::vector<std::wstring>& command : {std::vector<std::wstring>{L"show"},
                                                    std::vector<std::wstring>{L"drive", L"7", L"1"}}) {
        ChildProcess control(L"simboard.exe", command);
        EXPECT_EQ(control.finish(), 1u) << narrow(command[0]);
        const std::string errors = control.errors();
        EXPECT_NE(errors.find(GetParam().problem), std::string::npos) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        EXPECT_EQ(readFile(m_boardFile), damaged) << "the file is left as it was";
    }

    ASSERT_EQ(init(), kOk);
    // Output 6 was high before the damage, so a read of 0 shows the library started from a clean
    // board and not from what was left of the file.
    EXPECT_EQ(levelOf(12), 0) << "a clean board: output 6 low";
    EXPECT_EQ(write(GPO_GROUP, 7, 1), kOk);
    EXPECT_EQ(levelOf(14), 1);
    ChildProcess show(L"simboard.exe", {L"show"});
    // After the library's write, show succeeds again, so the library replaced the damaged file
    // with a valid one.
    EXPECT_EQ(show.finish(), 0u) << "the library wrote a whole board: " << show.errors();
}

// The last argument names each case by its name field, for example "Truncated", instead of by its
// index.
INSTANTIATE_TEST_SUITE_P(
    Files, SimulatorDamagedFile,
    ::testing::Values(
        DamagedFile{"Missing", [](const std::wstring& file) { DeleteFileW(file.c_str()); }, "no board file"},
        DamagedFile{"Empty", [](const std::wstring& file) { writeBytes(file, ""); }, "board file is empty"},
        DamagedFile{"Truncated", [](const std::wstring& file) { writeBytes(file, readFile(file).substr(0, 20)); },
                    "board file is truncated"},
        DamagedFile{"Garbage", [](const std::wstring& file) { writeBytes(file, std::string(72, 'x')); },
                    "not a simulated board file"},
        DamagedFile{"OlderFormat",  // a file of the version before the board kept its events
                    [](const std::wstring& file) {
                        std::string bytes = readFile(file);
                        // The file keeps its length, with one byte set to another value, and the
                        // control program must still refuse it.
                        bytes[8] = 2;
                        writeBytes(file, bytes);
                    },
                    "not a simulated board file"},
        DamagedFile{"PreviousFormat",  // a file of the version before inputs had a life
                    [](const std::wstring& file) {
                        std::string bytes = readFile(file);
                        bytes[8] = 4;
                        writeBytes(file, bytes);
                    },
                    "not a simulated board file"},
        DamagedFile{"FlippedByte",
                    [](const std::wstring& file) {
                        std::string bytes = readFile(file);
                        // Flipping a single bit leaves the length unchanged, so a check of the
                        // size alone would not catch this file.
                        bytes[14] ^= 0x01;
                        writeBytes(file, bytes);
                    },
                    "not a simulated board file"}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

TEST_F(Simulator, ReadOnlyBoardFileIsReadButNeverChanged) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", L"1"}));
    // Once the file is read-only, a read can still open it while any write to it fails.
    ASSERT_TRUE(SetFileAttributesW(m_boardFile.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string before = readFile(m_boardFile);

    ChildProcess show(L"simboard.exe", {L"show"});
    EXPECT_EQ(show.finish(), 0u) << show.errors();
    ChildProcess drive(L"simboard.exe", {L"drive", L"7", L"1"});
    // The drive fails with exit code 1 and its own message, not with the bad-argument code 2.
    EXPECT_EQ(drive.finish(), 1u);
    EXPECT_NE(drive.errors().find("cannot write board file"), std::string::npos) << drive.errors();

    ASSERT_EQ(init(), kOk);
    EXPECT_EQ(levelOf(12), 1) << "the board is read";
    // Return code 5 lies outside the named result codes; the next read shows the refused write did
    // not take effect in this process either.
    EXPECT_EQ(write(GPO_GROUP, 7, 1), 5) << "and a write says it could not be kept";
    EXPECT_EQ(levelOf(14), 0);
    EXPECT_EQ(readFile(m_boardFile), before);
}
