#include "cli/show.h"

#include <cfenv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace cli {
namespace {

// Rounds to `decimals` places with halves going to the even neighbour, as
// the size texts require (1536 bytes and 2560 bytes both print 2 KiB).
std::string fixedHalfEven(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  double scaled = v * scale;
  double r = std::nearbyint(scaled);  // default rounding mode: to nearest, ties to even
  return fmt::format("{:.{}f}", r / scale, decimals);
}

}  // namespace

std::string size(std::int64_t bytes) {
  if (bytes >= 1048576) return fixedHalfEven(static_cast<double>(bytes) / 1048576.0, 1) + " MiB";
  if (bytes < 1024) return fmt::format("{} B", bytes);
  return fixedHalfEven(static_cast<double>(bytes) / 1024.0, 0) + " KiB";
}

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
