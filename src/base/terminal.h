#pragma once

#include <string>

#include "base/error.h"

namespace base {

bool StdinIsTerminal();

// Whether standard output is a terminal (on Windows a console).
bool StdoutIsTerminal();

// The width in columns of the terminal on standard output; 0 when it is no
// terminal or does not say.
int TerminalColumns();

// Makes the terminal on standard output act on the cursor and erase
// sequences a status line uses ("\r", ESC [ K). A Windows console must be
// switched to them, which consoles older than Windows 10 refuse; false
// then, and when standard output is no terminal. Elsewhere terminals take
// them as they are.
bool EnableTerminalSequences();

// Reads one line from the terminal on standard input without echoing it;
// the line break is not included. Echo is restored on every path.
Result<std::string> ReadLineNoEcho();

}  // namespace base
