#pragma once

// The command line of tolvo-gateway: serve, init, create-collection,
// create-key, list, search and help. Output goes to `out`, problems to `err`
// as "error: " and the message; the return value is the exit status.

#include <ostream>
#include <string>
#include <vector>

namespace gateway {

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gateway
