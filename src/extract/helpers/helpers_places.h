#pragma once

// What the helper search knows about this platform: how a program is looked
// up on the search path and where installers put the programs otherwise.

#include <string>
#include <string_view>
#include <vector>

namespace extract {

// The program's path from the executable search path; empty when it is not
// there or only reachable through a relative entry such as ".".
std::string searchPath(std::string_view name);
// Every path the wildcard pattern matches; none when it cannot be expanded.
std::vector<std::string> expandPattern(const std::string& pattern);
std::vector<std::string> officePlaces();
std::vector<std::string> tesseractPlaces();

}  // namespace extract
