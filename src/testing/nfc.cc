/*
 * Normalises the text with one utf8proc_map call, which allocates the result; it is copied into a
 * string and then freed here. A negative count means failure.
 */
#include "testing/nfc.h"

#include <utf8proc.h>

#include <cstdlib>

namespace testing_util {

std::string WholeNFC(std::string_view s) {
  utf8proc_uint8_t* dst = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &dst,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string out = n < 0 ? "" : std::string(reinterpret_cast<char*>(dst), static_cast<std::size_t>(n));
  std::free(dst);
  return out;
}

}  // namespace testing_util
