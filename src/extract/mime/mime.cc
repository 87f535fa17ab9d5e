#include "extract/mime/mime.h"

#include "base/text.h"

namespace extract {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The raw parts of a multipart body, one at a time, as RFC 2046 delimits
// them: a line "--boundary" (transport padding allowed after it) opens each
// part, "--boundary--" closes the last; the line break before a delimiter
// belongs to it. Text before the first delimiter and after the last is
// ignored.
class MultipartReader {
 public:
  MultipartReader(std::string_view body, std::string_view boundary)
      : body_(body), dash_boundary_("--" + std::string(boundary)) {}

  // The next part, or nullopt after the closing delimiter.
  base::Result<std::optional<std::string_view>> next() {
    if (done_) return std::nullopt;
    if (!started_) {
      started_ = true;
      const auto first = find(0);
      if (!first) return fail("multipart body without its boundary {}");
      opening_ = *first;
    }
    if (opening_.close) {
      done_ = true;
      return std::nullopt;
    }
    const auto closing = find(opening_.after);
    if (!closing) return fail("multipart part without a closing boundary {}");
    std::size_t end = closing->at;
    if (end > opening_.after && body_[end - 1] == '\n') --end;
    if (end > opening_.after && body_[end - 1] == '\r') --end;
    const std::string_view part = body_.substr(opening_.after, end - opening_.after);
    opening_ = *closing;
    return part;
  }

 private:
  struct Delimiter {
    std::size_t at = 0;     // where "--boundary" begins
    std::size_t after = 0;  // the first byte after its line
    bool close = false;
  };

  base::Result<std::optional<std::string_view>> fail(fmt::format_string<std::string> message) {
    done_ = true;
    return base::Fail(base::Errorf(message, base::Quote(std::string_view(dash_boundary_).substr(2))));
  }

  // The first delimiter line at or after `from`.
  std::optional<Delimiter> find(std::size_t from) const {
    for (std::size_t pos = from;;) {
      const std::size_t hit = body_.find(dash_boundary_, pos);
      if (hit == std::string_view::npos) return std::nullopt;
      pos = hit + 1;
      if (hit > 0 && body_[hit - 1] != '\n') continue;
      std::size_t p = hit + dash_boundary_.size();
      const bool close = body_.substr(p).starts_with("--");
      if (close) p += 2;
      while (p < body_.size() && isBlank(body_[p])) ++p;
      if (p < body_.size() && body_[p] == '\r') ++p;
      if (p < body_.size() && body_[p] != '\n') continue;  // "--boundaryX" is text
      if (p < body_.size()) ++p;
      return Delimiter{hit, p, close};
    }
  }

  std::string_view body_;
  std::string dash_boundary_;
  bool started_ = false;
  bool done_ = false;
  Delimiter opening_;
};

}  // namespace

base::Status walkMIME(const base::Context& ctx, std::string_view content_type,
                      std::string_view transfer_encoding, std::string_view body, int depth,
                      const MIMEVisitor& visit) {
  if (depth > kMaxMIMEDepth) return {};
  TKB_TRY(ctx.Err());
  const MediaType media =
      parseMediaType(content_type).value_or(MediaType{.type = "text/plain", .params = {}});
  if (!media.type.starts_with("multipart/")) {
    auto bytes = transferDecoder(transfer_encoding, body);
    if (!bytes) return base::Fail(std::move(bytes.error()));
    return visit(media.type, media.param("name"), media.params, std::move(*bytes));
  }
  const std::string_view boundary = media.param("boundary");
  if (boundary.empty()) return base::Fail(base::MakeError("multipart body without a boundary parameter"));
  MultipartReader reader(body, boundary);
  for (;;) {
    TKB_TRY(ctx.Err());
    auto raw = reader.next();
    if (!raw) return base::Fail(std::move(raw.error()));
    if (!*raw) return {};
    auto part = parsePart(**raw);
    if (!part) return base::Fail(std::move(part.error()));
    const std::string filename = filenameOf(part->header.get("Content-Disposition"));
    // A leaf without a name of its own takes the nearest file name around it.
    const MIMEVisitor named = [&](std::string_view type, std::string_view name, const MIMEParams& params,
                                  std::string bytes) {
      return visit(type, name.empty() ? std::string_view(filename) : name, params, std::move(bytes));
    };
    TKB_TRY(walkMIME(ctx, part->header.get("Content-Type"), part->header.get("Content-Transfer-Encoding"),
                     part->body, depth + 1, named));
  }
}

}  // namespace extract
