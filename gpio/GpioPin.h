// The pin record and the board's fixed pin map: four outputs, each wired back to one input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// One pin of the board, exactly as the device library takes it: three bytes, no padding.
struct GpioPin {
    std::uint8_t group;  // GpioGroup
    std::uint8_t pin;    // the board's pin number
    std::uint8_t level;  // 0 = low, 1 = high
};
static_assert(sizeof(GpioPin) == 3 && alignof(GpioPin) == 1, "GpioPin must be three packed bytes");
static_assert(offsetof(GpioPin, group) == 0 && offsetof(GpioPin, pin) == 1 && offsetof(GpioPin, level) == 2);

enum GpioGroup : std::uint8_t {
    GPI = 0,  // inputs
    GPO = 1,  // outputs
};

enum GpioLevel : std::uint8_t {
    Low = 0,
    High = 1,
};

inline constexpr std::size_t kPinPairCount = 4;

// Output i is wired back to input i; the panel shows pair i as row i from the top.
// The level field of these records is never read: a write's level is the caller's, an input's
// comes from the device library.
inline constexpr std::array<GpioPin, kPinPairCount> kInputPins{{
    {GPI, 12, Low}, {GPI, 14, Low}, {GPI, 16, Low}, {GPI, 17, Low},
}};
inline constexpr std::array<GpioPin, kPinPairCount> kOutputPins{{
    {GPO, 6, High}, {GPO, 7, High}, {GPO, 10, High}, {GPO, 11, High},
}};

// Where a pin stands in its table of the map (its pair), if it is one of the board's pins.
constexpr std::optional<std::size_t> pinIndex(const std::array<GpioPin, kPinPairCount>& table, std::uint8_t pin) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].pin == pin) return i;
    }
    return std::nullopt;
}
constexpr std::optional<std::size_t> outputIndex(std::uint8_t pin) { return pinIndex(kOutputPins, pin); }
constexpr std::optional<std::size_t> inputIndex(std::uint8_t pin) { return pinIndex(kInputPins, pin); }
static_assert(outputIndex(10) == 2 && inputIndex(17) == 3 && !inputIndex(6), "the indexes follow the map");
