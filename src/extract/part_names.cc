#include "extract/part_names.h"

#include "base/doc_name.h"

#include <fmt/format.h>

#include <utility>

namespace extract {

std::string PartNames::claim(std::string raw) {
  // Compared as the documents will be named: two spellings of one name
  // (composed and decomposed, or bytes that are not UTF-8) are one name.
  std::string name = base::DocName(raw);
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
