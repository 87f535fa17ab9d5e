/*
 * Looks programs up on a POSIX system, by walking PATH entry by entry and by expanding install
 * patterns with glob. Both report plain paths, and nothing found is an empty result rather than an
 * error.
 */
#include <cstdlib>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/helpers/helpers_places.h"

namespace extract {

std::string searchPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry means the current folder: a program planted
    // there must never run in the user's name.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      // The file type is checked as well because X_OK also holds for a folder that may be entered.
      // stat follows symbolic links, so a link to a program counts.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return "";
    rest = rest.substr(colon + 1);
  }
}

std::vector<std::string> expandPattern(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  // GLOB_NOSORT is enough because find picks the largest match itself.
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return out;
}

std::vector<std::string> officePlaces() {
  return {"/usr/lib/libreoffice*/program/soffice", "/opt/libreoffice*/program/soffice",
          "/Applications/LibreOffice*.app/Contents/MacOS/soffice"};
}

std::vector<std::string> tesseractPlaces() {
  return {"/usr/local/bin/tesseract", "/opt/homebrew/bin/tesseract"};
}

}  // namespace extract
