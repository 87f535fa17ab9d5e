// Subtitle files (SubRip and WebVTT): the caption lines without cue numbers,
// timings, headers, notes and inline tags, each repeated caption once.

#include "base/text.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace extract {
namespace {

struct SubtitlePatterns {
  RE2 cue_number{R"(\d+)"};
  // Hours are optional; SubRip writes a comma before the milliseconds and
  // WebVTT a dot. RE2's \d and \s are ASCII only.
  RE2 timing{R"(^\d{1,2}:\d{2}(:\d{2})?[.,]\d{3}\s+-->)"};
  RE2 tag{R"(<[^>]+>)"};
};

const SubtitlePatterns& patterns() {
  static const SubtitlePatterns compiled;
  return compiled;
}

bool dropped(std::string_view t) {
  const SubtitlePatterns& p = patterns();
  return t.empty() || t == "WEBVTT" || t.starts_with("NOTE") || RE2::FullMatch(t, p.cue_number) ||
         RE2::PartialMatch(t, p.timing);
}

}  // namespace

base::Result<std::string> subtitleText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  CancelCheck check(in.ctx);
  const std::string decoded = decodeText(in.data);
  const std::string_view all = decoded;
  std::string text;
  std::string last;
  std::string line;
  for (std::size_t start = 0; start < all.size();) {
    TKB_TRY(check());
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view t = base::TrimSpace(all.substr(start, end - start));
    start = end + 1;
    if (dropped(t)) continue;
    line.assign(t);
    if (line.find('<') != std::string::npos) RE2::GlobalReplace(&line, patterns().tag, "");
    const std::string_view s = base::TrimSpace(line);
    if (s.empty() || s == last) continue;
    text += s;
    text += '\n';
    last.assign(s);
  }
  return text;
}

}  // namespace extract
