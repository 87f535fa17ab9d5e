// Choosing one branch of markup-compatibility alternate content.

#include "extract/package/package.h"

#include <algorithm>
#include <array>

namespace extract {
namespace {

constexpr std::string_view kXMLNS = "http://www.w3.org/2000/xmlns/";

// Namespaces whose text this package's readers find: the standard's own and
// the later Office extensions (text boxes as shapes, newer drawing and
// presentation features), whose text still sits in the usual text elements.
constexpr std::array<std::string_view, 5> kKnownNamespaces = {
    "http://schemas.openxmlformats.org/",
    "http://schemas.microsoft.com/office/word/",
    "http://schemas.microsoft.com/office/drawing/",
    "http://schemas.microsoft.com/office/powerpoint/",
    "http://schemas.microsoft.com/office/spreadsheetml/",
};

// Bindings kept per part: real parts declare a few dozen, and a hostile one
// must not make every Choice a long search.
constexpr std::size_t kMaxPrefixes = 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool AlternateContent::understood(std::string_view requires_prefixes) const {
  std::size_t i = 0;
  while (i < requires_prefixes.size()) {
    if (isSpace(requires_prefixes[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < requires_prefixes.size() && !isSpace(requires_prefixes[end])) ++end;
    const std::string_view prefix = requires_prefixes.substr(i, end - i);
    i = end;
    // The latest binding of the prefix counts; parts bind them at the root.
    const auto it = std::find_if(prefixes_.rbegin(), prefixes_.rend(),
                                 [&](const auto& p) { return p.first == prefix; });
    if (it == prefixes_.rend()) return false;
    const std::string_view ns = it->second;
    if (std::none_of(kKnownNamespaces.begin(), kKnownNamespaces.end(),
                     [&](std::string_view known) { return ns.starts_with(known); })) {
      return false;
    }
  }
  return true;
}

bool AlternateContent::skips(const xmlEvent& ev) {
  if (!ev.start && !ev.end) return skip_from_ != 0;  // text
  bool skip = skip_from_ != 0;
  if (ev.start) {
    for (const xmlAttr& a : ev.attrs) {
      if (a.ns != kXMLNS || prefixes_.size() >= kMaxPrefixes) continue;
      const auto same = [&](const auto& p) { return p.first == a.name && p.second == a.value; };
      if (std::ranges::any_of(prefixes_, same)) continue;
      prefixes_.emplace_back(a.name, a.value);
    }
    const std::size_t at = depth_ + 1;  // the depth of this element
    if (!skip && ev.name == "AlternateContent") {
      if (!ev.end) open_.push_back({at});
    } else if (!skip && (ev.name == "Choice" || ev.name == "Fallback") && !open_.empty() &&
               open_.back().depth + 1 == at) {
      Open& o = open_.back();
      if (!o.taken && (ev.name == "Fallback" || understood(ev.get("Requires")))) {
        o.taken = true;
      } else {
        skip = true;
        if (!ev.end) skip_from_ = at;
      }
    }
    if (!ev.end) ++depth_;
    return skip;
  }
  // An end: of the element at depth_. A lenient walk may end elements it
  // never started; nothing here goes below the root.
  if (depth_ == 0) return skip;
  if (skip_from_ != 0 && depth_ <= skip_from_) skip_from_ = 0;
  while (!open_.empty() && open_.back().depth >= depth_) open_.pop_back();
  --depth_;
  return skip;
}

}  // namespace extract
