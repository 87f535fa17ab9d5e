#include "cli/show.h"

#include "base/text.h"

#include <ctime>

#include <fmt/format.h>

namespace cli {

std::string size(std::int64_t bytes) { return base::FormatSize(bytes); }

std::string wrap(const std::vector<std::string>& words) {
  constexpr std::size_t kWidth = 78;
  std::string out;
  std::size_t line_start = 0;
  for (const auto& w : words) {
    std::size_t line_len = out.size() - line_start;
    if (line_len > 0 && line_len + 1 + w.size() > kWidth) {
      out.push_back('\n');
      line_start = out.size();
      line_len = 0;
    }
    out.append(line_len == 0 ? "  " : " ");
    out.append(w);
  }
  return out;
}

std::string localTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace cli
