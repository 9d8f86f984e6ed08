// The board maker's device library, KOVRA5120_GPIO_SDK.dll, bound by name when a program loads.
// Plain C functions with the default (cdecl) calling convention. The programs never read a
// result; what it means is the library's own business.
#pragma once

#include <cstdint>

extern "C" {

// Opens GPIO access; called once per process, before any other function.
int JETAGPIOInit();

// Drives an output pin (group 1) to a level (0 or 1); the pin keeps it until the next write.
int JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level);

// Stores an input pin's (group 0) present level, 0 or 1, into the one byte at `level`.
int JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level);

// Releases GPIO access; no call follows it.
int JETAGPIODeInit();

}
