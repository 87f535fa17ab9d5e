#pragma once

// A small option reader for the gateway's commands: "--name VALUE",
// "--name=VALUE", flags without value, repeatable options and positionals.

#include "base/error.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace gateway {

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;

  bool Has(const std::string& name) const { return values.count(name) || flags.count(name); }
  // The last value given, or `fallback`.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> All(const std::string& name) const;
  base::Result<int> GetInt(const std::string& name, int fallback) const;
};

// `valued` and `flags` list the option names (without "--") a command takes;
// anything else starting with "--" is an error.
base::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                   const std::set<std::string>& flags);

}  // namespace gateway
