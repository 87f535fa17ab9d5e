#pragma once

// Settings: the saved configuration file, then TOLVO_* environment
// variables, then the global options, each layer overriding only what it sets.

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "kbsync/api.h"
#include "kbsync/ledger.h"

namespace cli {

// The saved configuration, one JSON object in config.json.
struct Config {
  std::string Gateway;
  std::string Key;
  std::string Project;
  std::string CA;
};

// The values of the persistent options; empty when not given.
struct GlobalFlags {
  std::string gateway;
  std::string project;
  std::string ca;
  std::string ledger;

  // The ledger at --ledger, or at its default path.
  base::Result<std::unique_ptr<kbsync::Ledger>> openLedger(const base::Context& ctx) const;
};

// One row per setting: its key in config.json, its environment variable and
// its option. Empty names mean the layer has no such setting: the key has no
// option (it must not end up in shell history), the CA file no variable.
struct Setting {
  std::string_view key;
  std::string_view env;
  std::string_view option;
  std::string Config::*field;
};
inline constexpr Setting kSettings[] = {
    {"gateway", "TOLVO_URL", "gateway", &Config::Gateway},
    {"key", "TOLVO_API_KEY", "", &Config::Key},
    {"project", "TOLVO_PROJECT", "project", &Config::Project},
    {"ca", "", "ca", &Config::CA},
};

base::Result<std::filesystem::path> configPath();

// Reads config.json (a missing or unreadable file counts as empty), then the
// environment. A file that is not valid JSON fails with "PATH: reason", and
// the environment is then not consulted; `partial` gets what was read.
base::Result<Config> loadConfig(Config* partial = nullptr);

// Parses config.json's contents; keys match without regard to case, unknown
// keys are ignored. Text that is not JSON fails with "line L, column C" (of
// the faulty byte), ", in the value of \"key\"" when the fault lies in a
// setting's value, and the reader's description of the fault; no error ever
// quotes the file's text, since that may be the API key.
base::Result<Config> parseConfig(std::string_view json);

// config.json's contents: two-space indentation, project and ca only when set.
std::string serializeConfig(const Config& c);

// A gateway client for exactly these settings, its HTTP client built from CA.
base::Result<kbsync::Client> clientFor(const Config& c);

// The gateway client for the resolved settings.
base::Result<kbsync::Client> client(const GlobalFlags& flags);

inline const std::string& orElse(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

}  // namespace cli
