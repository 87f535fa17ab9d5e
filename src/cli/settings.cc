#include "cli/settings.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace cli {
namespace {

using base::Fail;
using base::MakeError;

// Finds where config.json stops being JSON, and in which setting's value.
// The reader's own message quotes the text around the fault, which may be
// the API key, so only its description of the fault is kept.
class FaultFinder : public nlohmann::json::json_sax_t {
 public:
  explicit FaultFinder(std::string_view text) : text_(text) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      field_ = {};
      for (const Setting& s : kSettings) {
        if (base::EqualFoldAscii(k, s.key)) field_ = s.key;
      }
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) override {
    // `position` counts the bytes read, the faulty one included; a line
    // break inside a string is the fault on the line it ends.
    std::size_t at = std::min(position > 0 ? position - 1 : 0, text_.size());
    std::string_view before = text_.substr(0, at);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    auto nl = before.rfind('\n');
    std::size_t column = 1 + (nl == std::string_view::npos ? at : at - nl - 1);
    message_ = fmt::format("line {}, column {}", line, column);
    if (!field_.empty()) message_ += fmt::format(", in the value of {}", base::Quote(field_));
    message_ += ": " + describe(ex);
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  // What is wrong, in the reader's words but without the text it read.
  static std::string describe(const nlohmann::json::exception& ex) {
    if (!dynamic_cast<const nlohmann::json::parse_error*>(&ex)) return "a number out of range";
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 9: "
    auto colon = what.find(": ", what.find("column "));
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    if (auto cut = what.find("; last read"); cut != std::string_view::npos) what = what.substr(0, cut);
    return std::string(what);
  }

  bool scalar() {
    if (depth_ == 1) field_ = {};
    return true;
  }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) field_ = {};
    return true;
  }

  std::string_view text_;
  int depth_ = 0;
  std::string_view field_;  // the setting whose value is being read
  std::string message_;
};

}  // namespace

base::Result<std::filesystem::path> configPath() {
  auto dir = base::UserConfigDir();
  if (!dir) return Fail(dir.error());
  return *dir / "tolvo-kb" / "config.json";
}

base::Result<Config> parseConfig(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    FaultFinder finder(json);
    (void)nlohmann::json::sax_parse(json, &finder);
    return Fail(MakeError(finder.message().empty() ? "not valid JSON" : finder.message()));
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
        return Fail(base::Wrap(parsed.error(), base::PathText(*path)));
      }
      c = *parsed;
    }
  }
  // Values from the file are taken as written; only the environment is trimmed.
  for (const Setting& s : kSettings) {
    if (s.env.empty()) continue;
    const auto v = base::EnvironmentVariable(std::string(s.env));
    if (!v) continue;
    std::string_view trimmed = base::TrimSpace(*v);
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
  // "gw.example.com" is what people type; the HTTP layer's own words for it
  // would not say what to add.
  if (c.Gateway.find("://") == std::string::npos) {
    return Fail(MakeError("the gateway address needs https:// (or http:// for a local gateway)"));
  }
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
  std::filesystem::path path = base::PathFromText(ledger);
  if (path.empty()) {
    auto def = kbsync::DefaultLedgerPath();
    if (!def) return Fail(def.error());
    path = *def;
  }
  return kbsync::OpenLedger(ctx, path);
}

}  // namespace cli
