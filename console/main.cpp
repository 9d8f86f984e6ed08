// KOVRA5120_GPIO_Console: the unattended loopback test. With every output wired back to its
// paired input, it drives all outputs low and checks the inputs read 0, drives them high and
// checks they read 1, and repeats until the first input that does not follow.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DeviceLibrary.h"
#include "GpioPin.h"
#include "LoopbackTexts.h"

namespace {

struct Phase {
    GpioLevel level;
    const char* before;  // a blank line before the high phase
    const char* setText;
    const char* checkText;
};

constexpr Phase kLowPhase{Low, "", loopback::kSetLow, loopback::kCheckLow};
constexpr Phase kHighPhase{High, "\n", loopback::kSetHigh, loopback::kCheckHigh};

// Every read stores into this one byte; it is not reset between reads, so a read that stores
// nothing shows the previous reading.
std::uint8_t inputLevel = 0;

void wait() { Sleep(1000); }

// printf, then out at once: a test station logs the output live and ends the program from
// outside, so every text must reach a pipe or file when it is printed. (Unbuffered output would
// do that too, but reaches a pipe one character at a time.)
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

// Drives every output to the phase level, then reads the inputs in table order.
// Returns the first input that does not read exactly the phase level, or null.
const GpioPin* runPhase(const Phase& phase) {
    for (const GpioPin& output : kOutputPins) {
        JETAGPO(output.group, output.pin, phase.level);
    }
    print("%s%s\n", phase.before, phase.setText);
    print("%s\n", phase.checkText);
    print("%s\n", loopback::kPhaseRule);
    wait();

    for (const GpioPin& input : kInputPins) {
        JETAGPI(input.group, input.pin, &inputLevel);
        print("%s%02d%s%d\n", loopback::kReading, input.pin, loopback::kReads, inputLevel);
        if (inputLevel != phase.level) {
            return &input;
        }
    }
    return nullptr;
}

}  // namespace

int main() {
    JETAGPIOInit();
    for (int cycle = 1;; ++cycle) {
        std::system("cls");
        print("%s%d\n", loopback::kTitle, cycle);
        print("%s\n", loopback::kTitleRule);
        wait();

        for (const Phase* phase : {&kLowPhase, &kHighPhase}) {
            if (const GpioPin* failed = runPhase(*phase)) {
                print("%s%02d%s\n", loopback::kFailed, failed->pin, loopback::kFailedEnd);
                JETAGPIODeInit();
                return EXIT_FAILURE;  // a failed test is a failure to whoever runs us
            }
            wait();
        }
    }
}
