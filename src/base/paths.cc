/*
 * Converts paths to UTF-8 text and back, copying unit by unit between char8_t and char strings.
 */
#include "base/paths.h"

namespace base {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace base
