#include "base/text.h"
#include "extract/mime/mime.h"
#include "extract/readers.h"
#include "extract/text.h"

namespace extract {

base::Result<std::string> mhtmlText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto message = parseMessage(in.data);
  if (!message) return base::Fail(std::move(message.error()));
  // The page is the first HTML part with text; its images, styles and
  // scripts, and any later HTML part (a frame), are left alone.
  std::string page;
  const auto visit = [&](std::string_view type, std::string_view, const MIMEParams& params,
                         std::string bytes) -> base::Status {
    if (type != "text/html" || !page.empty()) return {};
    auto text = htmlFrom(in.ctx, decodeCharset(bytes, paramOf(params, "charset")));
    if (!text) {
      if (text.error().code == base::Code::Canceled || text.error().code == base::Code::Deadline) {
        return base::Fail(std::move(text.error()));
      }
      return {};
    }
    if (!base::TrimSpace(*text).empty()) page = std::move(*text);
    return {};
  };
  TKB_TRY(walkMIME(in.ctx, message->header.get("Content-Type"),
                   message->header.get("Content-Transfer-Encoding"), message->body, 0, visit));
  return page;
}

}  // namespace extract
