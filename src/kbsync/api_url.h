#pragma once

// Building the gateway's URLs (used by api.cc; tested on its own).

#include <string>
#include <string_view>

namespace kbsync {

// `s` percent-encoded as one path segment: letters, digits, "-._~" and
// "$&+:=@" stay; everything else (a slash, "?", ";", ",", a space, any
// non-ASCII byte) becomes %XX with upper-case hex digits.
std::string escapePathSegment(std::string_view s);

// `s` percent-encoded as a query component: a space becomes "+", and
// everything but letters, digits and "-._~" becomes %XX.
std::string escapeQueryComponent(std::string_view s);

// `base` with every trailing "/" removed, followed by `path`.
std::string joinURL(std::string_view base, std::string_view path);

}  // namespace kbsync
