#pragma once

#include <chrono>

namespace base {

// An instant as the ledger stores it and the commands show it: nanoseconds
// since 1970-01-01 00:00:00 UTC. The zero value is that instant and stands
// for "no time".
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

}  // namespace base
