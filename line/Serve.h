// `KOVRA5120_GPIO_Line.exe serve`: the line over HTTP (Boost.Beast), read-only, until Ctrl+C.
#pragma once

#include "Arguments.h"

namespace line {

// Serves until the process is ended; returns only when it cannot start: the exit status (2),
// with its one line printed.
int serve(const Arguments& arguments);

}  // namespace line
