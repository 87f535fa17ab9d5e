#pragma once

#include <memory>

#include "cli/command.h"
#include "cli/settings.h"

namespace cli {

// The command tree: the root with its persistent options and the commands,
// bound to `flags`, which must outlive the tree.
std::unique_ptr<Command> root(GlobalFlags& flags);

// Runs the tree over the process's arguments; prints the one error as
// "error: ..." on standard error and returns the exit status.
int Main(int argc, char** argv);

// Each command in its own file.
std::unique_ptr<Command> loginCmd(GlobalFlags& flags);
std::unique_ptr<Command> collectionsCmd(GlobalFlags& flags);
std::unique_ptr<Command> syncCmd(GlobalFlags& flags);
std::unique_ptr<Command> watchCmd(GlobalFlags& flags);
std::unique_ptr<Command> statusCmd(GlobalFlags& flags);
std::unique_ptr<Command> historyCmd(GlobalFlags& flags);
std::unique_ptr<Command> formatsCmd();
std::unique_ptr<Command> showCmd();

}  // namespace cli
