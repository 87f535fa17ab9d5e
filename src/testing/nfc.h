#pragma once

#include <string>
#include <string_view>

namespace testing_util {

// `s` in normalisation form C, the whole text in one call to the
// normaliser: the reference that base::ToNFC, which works in pieces, must
// match. Empty when the normaliser fails (invalid UTF-8).
std::string WholeNFC(std::string_view s);

}  // namespace testing_util
