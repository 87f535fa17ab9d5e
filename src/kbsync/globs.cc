#include "kbsync/globs.h"

#include "base/text.h"

#include <re2/re2.h>

namespace kbsync {
namespace {

// The regular expression for one trimmed item. Literal runs are quoted as a
// whole so that a multi-byte character stays one character.
std::string translate(std::string_view item) {
  std::string re;
  std::string literal;
  auto flush = [&] {
    re += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (std::size_t i = 0; i < item.size(); i++) {
    char c = item[i];
    if (c == '*' && i + 1 < item.size() && item[i + 1] == '*') {
      flush();
      i++;
      if (i + 1 < item.size() && item[i + 1] == '/') {
        i++;
        re += ".*/?";
      } else {
        re += ".*";
      }
    } else if (c == '*') {
      flush();
      re += "[^/]*";
    } else if (c == '?') {
      flush();
      re += "[^/]";
    } else {
      literal += c;
    }
  }
  flush();
  return re;
}

}  // namespace

base::Result<std::vector<glob>> globs(const std::vector<std::string>& values) {
  RE2::Options opts;
  opts.set_case_sensitive(false);  // with UTF-8 this is Unicode simple case folding
  opts.set_dot_nl(true);           // file names may hold line breaks
  opts.set_log_errors(false);      // errors come back as values
  std::vector<glob> out;
  for (const auto& value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      std::string item(value, start, comma - start);
      start = comma + 1;
      for (char& c : item) {
        if (c == '\\') c = '/';
      }
      item = std::string(base::TrimSpace(item));
      if (item.empty()) continue;
      auto re = std::make_shared<const RE2>(translate(item), opts);
      if (!re->ok()) return base::Fail(base::Errorf("pattern {}: {}", base::Quote(item), re->error()));
      out.push_back(std::move(re));
    }
  }
  return out;
}

bool matchesAny(const std::vector<glob>& patterns, std::string_view name) {
  for (const auto& p : patterns) {
    if (RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *p)) return true;
  }
  return false;
}

}  // namespace kbsync
