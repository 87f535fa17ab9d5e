#include "extract/readers.h"

#include <string>
#include <vector>

namespace extract {

std::string memberName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Above the top there is nothing to climb to.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(element);
  }
  std::string out;
  for (const std::string_view element : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(element);
  }
  return out;
}

}  // namespace extract
