#pragma once

// The manual page, written from the command tree's own help texts so that
// it never says other than `--help` does. The build runs the program's
// hidden command `__man` to write it.

#include <string>

#include "cli/command.h"

namespace cli {

// The page in the man macros of roff, section 1: the root's help as
// description, every visible command with its long help and options, the
// global options, the environment variables of the settings table and the
// files. Text is escaped for roff: a backslash stays one, a line never
// starts a request by accident, and option dashes are minus signs.
std::string ManPage(const Command& root);

// The hidden command that prints ManPage for the tree above it.
std::unique_ptr<Command> manCmd();

}  // namespace cli
