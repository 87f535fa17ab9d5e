#pragma once

// The pieces of the OpenDocument reader that its tests reach one by one.
// Only code in this folder includes this header.

#include "base/error.h"
#include "extract/formats.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace extract {

// The most blanks one space element adds, whatever count it gives: a count
// of two billion in a few bytes of XML must not become two gigabytes.
inline constexpr std::int64_t kMaxSpaces = 1000;

struct odfResult {
  std::string text;
  base::Status status;  // the walk's error; the text then holds what came before
};

// The text of an OpenDocument XML document, packaged or flat, in the light
// markup. Comments, tracked changes and note settings are left out. The
// text stops at the file size limit with a refusal, and at cancellation.
odfResult odfXML(const Input& in, std::string_view xml);

// Whether `name` is a drawing page's default name: "page" and a decimal
// integer, a sign allowed (page1, page12).
bool isDefaultPageName(std::string_view name);

}  // namespace extract
