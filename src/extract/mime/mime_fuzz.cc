// The MIME walk on its own: the first line of the input is the entity's
// Content-Type, the second its Content-Transfer-Encoding, the rest its
// body. Every leaf that is visited is also read as a message, as attached
// messages are.

#include "base/context.h"
#include "extract/mime/mime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string_view line(std::string_view& rest) {
  const std::size_t eol = rest.find('\n');
  const std::string_view first = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view type = line(rest);
  const std::string_view encoding = line(rest);
  const auto visit = [](std::string_view, std::string_view name, const extract::MIMEParams&,
                        std::string bytes) -> base::Status {
    (void)extract::decodeHeader(name);
    if (auto msg = extract::parseMessage(bytes)) {
      (void)extract::decodeHeader(msg->header.get("subject"));
    }
    return {};
  };
  (void)extract::walkMIME(base::Context::Background(), type, encoding, rest, 0, visit);
  return 0;
}
