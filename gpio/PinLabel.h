// A pin by its label on the board, as every text of the kit names it: "GPO_06", "GPI_14".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "GpioPin.h"

inline std::string pinLabel(GpioGroup group, std::uint8_t pin) {
    char text[16];
    std::snprintf(text, sizeof text, "%s_%02u", group == GPO ? "GPO" : "GPI", pin);
    return text;
}
inline std::string pinLabel(const GpioPin& pin) { return pinLabel(GpioGroup(pin.group), pin.pin); }
