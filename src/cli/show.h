#pragma once

// How the front end writes sizes, times and durations.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// "%d B" below 1 KiB, "%.0f KiB" below 1 MiB, else "%.1f MiB"; halves round to even.
std::string size(std::int64_t bytes);

// The words in lines that begin with two spaces, separated by one space; a
// word that would make its line longer than 78 bytes starts the next one.
// No line ends with a space and there is no final line break.
std::string wrap(const std::vector<std::string>& words);

// Local time as "2025-03-07 14:05".
std::string localTime(std::chrono::system_clock::time_point t);

}  // namespace cli
