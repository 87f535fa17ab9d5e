#pragma once

// What a console program needs from the system before it parses anything.

#include <optional>
#include <string>
#include <vector>

namespace base {

// The arguments after the program's name, as UTF-8. On Windows they come
// from the wide command line, since `argv` holds them in the user's ANSI code
// page, which cannot spell most file names; elsewhere they are `argv` as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The value of environment variable `name` as UTF-8; nullopt when it is not
// set. On Windows it is read in UTF-16, since the C runtime's narrow copy of
// the environment is in the ANSI code page.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// Makes the console show the UTF-8 that the program writes (Windows); does
// nothing elsewhere, where terminals take the bytes as they come.
void UseUTF8Console();

// Whether the program was started from the desktop shell (a double click in
// Explorer) rather than from a console, where its window would close the
// moment it ends. Always false outside Windows.
bool StartedFromDesktop();

// Whether standard output is a pipe or a socket whose reading end has been
// closed, so that every write to it fails. False for files and terminals,
// and when it cannot be told.
bool StandardOutputReaderGone();

}  // namespace base
