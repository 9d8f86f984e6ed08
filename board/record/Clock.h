// The record's clock: every event and trace line is stamped in milliseconds since 1970 (UTC),
// the one time all processes of a board agree on, and shown as the local time of day.
#pragma once

#include <cstdint>
#include <string>

namespace board {

std::uint64_t unixMilliseconds();
// The local time of day of `milliseconds` since 1970, to the millisecond: "16:02:11.482".
std::string localTime(std::uint64_t milliseconds);

}  // namespace board
