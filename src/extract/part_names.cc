#include "extract/part_names.h"

#include <fmt/format.h>

#include <utility>

namespace extract {

std::string PartNames::claim(std::string name) {
  if (used_.insert(name).second) return name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  const std::size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name.size() : dot;
  for (int k = 2;; ++k) {
    std::string other = fmt::format("{} ({}){}", name.substr(0, at), k, name.substr(at));
    if (used_.insert(other).second) return other;
  }
}

}  // namespace extract
