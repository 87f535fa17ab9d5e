#pragma once

#include <string>

#include "base/error.h"

namespace base {

bool StdinIsTerminal();

// Reads one line from the terminal on standard input without echoing it;
// the line break is not included. Echo is restored on every path.
Result<std::string> ReadLineNoEcho();

}  // namespace base
