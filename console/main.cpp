// KOVRA5120_GPIO_Console: the unattended loopback test. With every output wired back to its
// paired input, it drives all outputs low and checks the inputs read 0, drives them high and
// checks they read 1, and repeats until the first input that does not follow.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DeviceLibrary.h"
#include "GpioPin.h"

namespace {

struct Phase {
    GpioLevel level;
    const char* setText;
    const char* checkText;
};

constexpr Phase kLowPhase{Low, "Set Low for all of GPO\n", "Check all GPI value = 0\n"};
constexpr Phase kHighPhase{High, "\nSet High for all of GPO\n", "Check all GPI value = 1\n"};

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
    print("%s", phase.setText);
    print("%s", phase.checkText);
    print("=========================\n");
    wait();

    for (const GpioPin& input : kInputPins) {
        JETAGPI(input.group, input.pin, &inputLevel);
        print("GPI %02d = %d\n", input.pin, inputLevel);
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
        print("[KOVRA-5120] Auto test GPI and GPO, Test times = %d\n", cycle);
        print("======================================================\n");
        wait();

        for (const Phase* phase : {&kLowPhase, &kHighPhase}) {
            if (const GpioPin* failed = runPhase(*phase)) {
                print("GPI%02d Test Failed\n", failed->pin);
                JETAGPIODeInit();
                return EXIT_FAILURE;  // a failed test is a failure to whoever runs us
            }
            wait();
        }
    }
}
