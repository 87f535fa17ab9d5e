#include "base/console.h"

namespace base {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUTF8Console() {}

bool StartedFromDesktop() { return false; }

}  // namespace base
