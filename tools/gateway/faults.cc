/*
 * Turns descriptions of faults, written as key=value text or as JSON, into checked Fault values,
 * and keeps the list from which requests draw them. Both notations end in setField, which converts
 * one field, and validate, which judges the finished fault, so they accept the same fields and
 * limits. FaultPlan holds the faults in the order they were added and guards them with one mutex;
 * Take uses up their counts.
 */
#include "gateway/faults.h"

#include "base/numbers.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

namespace gateway {
namespace {

constexpr std::array<std::string_view, 7> kEndpoints = {"*", "collections", "manifest", "put",
                                                        "delete", "embeddings", "search"};
// The empty entry is the default, so a fault that leaves the body alone passes validate.
constexpr std::array<std::string_view, 7> kBodies = {"", "html", "empty-message", "not-json",
                                                     "wrong-count", "bad-index", "wrong-dims"};

// Makes "retry-after" and "retry_after" the same key, so setField needs to know one spelling.
std::string normalKey(std::string_view k) {
  std::string s(k);
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

base::Result<int> parseInt(std::string_view key, std::string_view v) {
  const auto n = base::ParseInteger<int>(v);
  if (!n) return base::Fail(base::Errorf("fault field {}: {} is not a whole number", key, base::Quote(v)));
  return *n;
}

// A field written without a value ("close") means true.
base::Result<bool> parseBool(std::string_view key, std::string_view v) {
  if (v.empty()) return true;
  const auto b = base::ParseBool(v);
  if (!b) return base::Fail(base::Errorf("fault field {}: {} is not true or false", key, base::Quote(v)));
  return *b;
}

// Changes `f` in place, so a field given twice keeps its last value. Just the form of a value is
// checked here; ranges and known names wait for validate, once all fields are in.
base::Status setField(Fault& f, std::string_view raw_key, std::string_view v) {
  std::string key = normalKey(raw_key);
  if (key == "endpoint") {
    f.endpoint = std::string(v);
  } else if (key == "count") {
    auto n = parseInt(key, v);
    if (!n) return base::Fail(n.error());
    f.count = *n;
  } else if (key == "status") {
    auto n = parseInt(key, v);
    if (!n) return base::Fail(n.error());
    f.status = *n;
  } else if (key == "delay_ms") {
    auto n = parseInt(key, v);
    if (!n) return base::Fail(n.error());
    f.delay_ms = *n;
  } else if (key == "retry_after") {
    f.retry_after = std::string(v);
  } else if (key == "close") {
    auto b = parseBool(key, v);
    if (!b) return base::Fail(b.error());
    f.close = *b;
  } else if (key == "body") {
    f.body = std::string(v);
  } else if (key == "message") {
    f.message = std::string(v);
  } else {
    return base::Fail(base::Errorf("unknown fault field {}", base::Quote(raw_key)));
  }
  return {};
}

// Runs after the last field. A status of 0 means none was asked for and is let through, while 42
// is refused; a negative count is valid and means endless.
base::Status validate(const Fault& f) {
  if (std::find(kEndpoints.begin(), kEndpoints.end(), f.endpoint) == kEndpoints.end())
    return base::Fail(base::Errorf("unknown fault endpoint {}", base::Quote(f.endpoint)));
  if (std::find(kBodies.begin(), kBodies.end(), f.body) == kBodies.end())
    return base::Fail(base::Errorf("unknown fault body {}", base::Quote(f.body)));
  if (f.status != 0 && (f.status < 100 || f.status > 599))
    return base::Fail(base::Errorf("fault status {} is not an HTTP status", f.status));
  if (f.delay_ms < 0) return base::Fail(base::MakeError("a fault's delay may not be negative"));
  // Take removes a fault when its count drops from 1 to 0, so one that started at 0 would never be
  // removed and would act as endless.
  if (f.count == 0) return base::Fail(base::MakeError("a fault's count may not be 0"));
  return {};
}

// The start of a "key=" pair: letters, '-' or '_', then '='.
bool startsPair(std::string_view s) {
  // For " 21 Oct 2015" the scan stops at the leading space with i at 0, so the text is no pair;
  // for "endpoint=put" it stops at the '=' with i at 8.
  size_t i = 0;
  while (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '_')) ++i;
  return i > 0 && i < s.size() && s[i] == '=';
}

// Turns each value back into text so that setField can serve both notations: 503 becomes "503" and
// true becomes "true". Null, fractions, lists and nested objects are refused.
base::Result<Fault> faultFromObject(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(base::MakeError("a fault must be a JSON object"));
  Fault f;
  for (const auto& [key, val] : j.items()) {
    std::string text;
    if (val.is_string()) text = val.get<std::string>();
    else if (val.is_boolean()) text = val.get<bool>() ? "true" : "false";
    else if (val.is_number_integer()) text = std::to_string(val.get<long long>());
    else return base::Fail(base::Errorf("fault field {} has a value of the wrong type", key));
    TKB_TRY(setField(f, key, text));
  }
  TKB_TRY(validate(f));
  return f;
}

}  // namespace

// Cuts the text into pairs from the left and stops at the first bad one. Empty text gives the
// default fault. A field without '=' is recognised at the very start alone, because a later comma
// separates pairs only when "key=" follows it.
base::Result<Fault> ParseFault(std::string_view spec) {
  Fault f;
  std::string_view rest = spec;
  while (!rest.empty()) {
    // The pair ends at the next comma that starts another "key=".
    size_t end = 0;
    // In "retry-after=Wed, 21 Oct 2015 07:28:00 GMT,endpoint=manifest" the first comma is followed
    // by a space, so the search moves one past it; the second is followed by "endpoint=" and ends
    // the pair.
    for (;;) {
      end = rest.find(',', end);
      if (end == std::string_view::npos || startsPair(rest.substr(end + 1))) break;
      ++end;
    }
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Splits at the first '=', so a value may contain more of them. Without one, the whole pair is
    // the key and the value is empty, which parseBool reads as true.
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view val = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (auto st = setField(f, key, val); !st) return base::Fail(base::Wrap(st.error(), "reading the fault " + std::string(spec)));
  }
  if (auto st = validate(f); !st) return base::Fail(base::Wrap(st.error(), "reading the fault " + std::string(spec)));
  return f;
}

base::Result<std::vector<Fault>> FaultsFromJson(std::string_view body) {
  // The last argument turns exceptions off; bad input comes back as a discarded value instead.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return base::Fail(base::MakeError("the faults are not valid JSON"));
  std::vector<Fault> out;
  if (j.is_array()) {
    // One bad item fails the whole list, so a caller never gets part of it. An empty list gives an
    // empty result.
    for (const auto& item : j) {
      auto f = faultFromObject(item);
      if (!f) return base::Fail(f.error());
      out.push_back(std::move(*f));
    }
  } else {
    auto f = faultFromObject(j);
    if (!f) return base::Fail(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

std::string FaultsToJson(const std::vector<Fault>& faults) {
  nlohmann::json list = nlohmann::json::array();
  for (const Fault& f : faults) {
    list.push_back({{"endpoint", f.endpoint}, {"count", f.count}, {"status", f.status},
                    {"retry_after", f.retry_after}, {"delay_ms", f.delay_ms}, {"close", f.close},
                    {"body", f.body}, {"message", f.message}});
  }
  return nlohmann::json{{"data", list}}.dump();
}

std::string HttpDate(int seconds_ahead) {
  std::time_t t = std::time(nullptr) + seconds_ahead;
  std::tm tm{};
  // The text ends in "GMT", so the time is broken down in UTC; gmtime_r fills a local struct and
  // so shares no buffer between threads.
  gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // The names come from the fixed English tables, which keeps the date independent of the locale.
  // tm_year counts from 1900 and tm_wday from Sunday.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void FaultPlan::Add(Fault f) {
  std::scoped_lock lock(mu_);
  faults_.push_back(std::move(f));
}

void FaultPlan::Clear() {
  std::scoped_lock lock(mu_);
  faults_.clear();
}

// Searches in the order of adding, so an earlier "*" fault wins over a later one for the exact
// endpoint. With a count of 2, the first call leaves 1 and the second removes the fault; a
// negative count is left as it is.
std::optional<Fault> FaultPlan::Take(std::string_view endpoint) {
  std::scoped_lock lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->endpoint != "*" && it->endpoint != endpoint) continue;
    // Copied before the count changes, because erase destroys the element; the caller sees the
    // count as it was before this request.
    Fault f = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Returns a copy made under the lock, with the counts still left, so the caller can read it while
// other threads go on taking faults.
std::vector<Fault> FaultPlan::Pending() const {
  std::scoped_lock lock(mu_);
  return faults_;
}

}  // namespace gateway
