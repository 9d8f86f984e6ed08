// What the simulated board's functions return. The programs never look; the tests do.
#pragma once

enum class SimulatorResult : int {
    Ok = 0,
    NotOpen = 1,         // before JETAGPIOInit or after JETAGPIODeInit
    BadArgument = 2,     // a group, pin or level outside the pin map, or no byte to store into
    NoBoard = 3,         // the board is set absent
    AlreadyOpen = 4,     // a second JETAGPIOInit in one process
    BoardFileError = 5,  // the state file could not be written
};
