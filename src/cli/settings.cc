#include "cli/settings.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace cli {
namespace {

using base::Fail;
using base::MakeError;

// The JSON reader's message without its internal "[json.exception...]" tag.
std::string jsonMessage(const std::exception& e) {
  std::string msg = e.what();
  if (msg.starts_with("[json.exception.")) {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

}  // namespace

base::Result<std::filesystem::path> configPath() {
  auto dir = base::UserConfigDir();
  if (!dir) return Fail(dir.error());
  return *dir / "tolvo-kb" / "config.json";
}

base::Result<Config> parseConfig(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    // Parse again with exceptions on to get the reader's own message.
    try {
      auto again = nlohmann::json::parse(json);
      (void)again;
    } catch (const std::exception& e) {
      return Fail(MakeError(jsonMessage(e)));
    }
    return Fail(MakeError("invalid JSON"));
  }
  Config c;
  if (doc.is_null()) return c;
  if (!doc.is_object()) {
    return Fail(MakeError(std::string("cannot read a JSON ") + doc.type_name() + " as the configuration object"));
  }
  // Later keys win, as they would when decoding the object in order.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    for (const Setting& s : kSettings) {
      if (!base::EqualFoldAscii(it.key(), s.key)) continue;
      if (it->is_null()) continue;
      if (!it->is_string()) {
        return Fail(MakeError(fmt::format("cannot read a JSON {} as the text of {}", it->type_name(), base::Quote(s.key))));
      }
      c.*s.field = it->get<std::string>();
    }
  }
  return c;
}

std::string serializeConfig(const Config& c) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["gateway"] = c.Gateway;
  doc["key"] = c.Key;
  if (!c.Project.empty()) doc["project"] = c.Project;
  if (!c.CA.empty()) doc["ca"] = c.CA;
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<Config> loadConfig(Config* partial) {
  Config c;
  if (auto path = configPath()) {
    // A file that cannot be read (absent, a folder, no permission) counts as
    // no saved settings; only one that reads but is not JSON is an error.
    if (auto contents = base::ReadWholeFile(*path)) {
      auto parsed = parseConfig(*contents);
      if (!parsed) {
        if (partial) *partial = c;
        return Fail(base::Wrap(parsed.error(), path->string()));
      }
      c = *parsed;
    }
  }
  // Values from the file are taken as written; only the environment is trimmed.
  for (const Setting& s : kSettings) {
    if (s.env.empty()) continue;
    const char* v = std::getenv(std::string(s.env).c_str());
    if (!v) continue;
    std::string_view trimmed = base::TrimSpace(v);
    if (!trimmed.empty()) c.*s.field = std::string(trimmed);
  }
  if (partial) *partial = c;
  return c;
}

base::Result<kbsync::Client> client(const GlobalFlags& flags) {
  auto cfg = loadConfig();
  if (!cfg) return Fail(cfg.error());
  Config c = *cfg;
  if (!flags.gateway.empty()) c.Gateway = flags.gateway;
  if (!flags.project.empty()) c.Project = flags.project;
  if (!flags.ca.empty()) c.CA = flags.ca;
  if (c.Gateway.empty() || c.Key.empty()) {
    return Fail(MakeError("no gateway or key: run `tolvo-kb login`, or set TOLVO_URL and TOLVO_API_KEY"));
  }
  return clientFor(c);
}

base::Result<kbsync::Client> clientFor(const Config& c) {
  auto http = kbsync::NewHTTP(c.CA);
  if (!http) return Fail(http.error());
  kbsync::Client cl;
  cl.Base = c.Gateway;
  cl.Key = c.Key;
  cl.Project = c.Project;
  cl.HTTP = *http;
  return cl;
}

base::Result<std::unique_ptr<kbsync::Ledger>> GlobalFlags::openLedger(const base::Context& ctx) const {
  std::filesystem::path path = ledger;
  if (path.empty()) {
    auto def = kbsync::DefaultLedgerPath();
    if (!def) return Fail(def.error());
    path = *def;
  }
  return kbsync::OpenLedger(ctx, path);
}

}  // namespace cli
