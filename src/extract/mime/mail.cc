#include "base/text.h"
#include "extract/extract.h"
#include "extract/mime/mime.h"
#include "extract/part_names.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace extract {
namespace {

bool stopped(const base::Error& err) {
  return err.code == base::Code::Canceled || err.code == base::Code::Deadline;
}

// What one message holds, gathered by the walk.
struct Collected {
  std::vector<std::string> plain;
  std::vector<std::string> html;
  std::vector<Part> attachments;
  // Attachments and forwarded messages share the message's names.
  PartNames names;
  // The parts looked at, attachments and bodies alike, and whether the walk
  // was stopped at the cap.
  std::size_t leaves = 0;
  bool capped = false;
};

base::Status collect(const Input& in, Collected& got, std::string_view type, std::string_view name,
                     const MIMEParams& params, std::string bytes) {
  TKB_TRY(in.ctx.Err());
  if (++got.leaves > kMaxArchiveEntries) {
    // As in archives, one outcome for the rest: a part each made a message
    // of 100,000 attachments 100,000 documents on every run.
    const std::string file = name.empty() ? std::string("part") : memberName(decodeHeader(name));
    got.attachments.push_back(Part{
        .Name = got.names.claim(file),
        .Text = {},
        .Err = unsupported(fmt::format("read the first {} parts of the message", base::Grouped(kMaxArchiveEntries)))});
    got.capped = true;
    return base::Fail(base::MakeError("the message has more parts than are read"));
  }
  if (!name.empty()) {
    // Named leaves are attachments, text ones included; only formats we read
    // become parts.
    const std::string file = decodeHeader(name);
    if (!Known(file)) return {};
    for (Part& p : extractNested(in, got.names.claim(memberName(file)), bytes)) {
      got.attachments.push_back(std::move(p));
    }
    return {};
  }
  if (type == "text/plain") {
    got.plain.push_back(decodeCharset(bytes, paramOf(params, "charset")));
  } else if (type == "message/rfc822") {
    // A forwarded message without a file name. Containers count their depth
    // when they are entered by name; these are bounded here instead, so that
    // messages nested in messages cannot run the stack out.
    if (in.depth >= kMaxMIMEDepth) return {};
    const Input inner{
        .ctx = in.ctx, .name = in.name, .data = bytes, .options = in.options, .depth = in.depth + 1,
        .inflated = in.inflated};
    auto parts = mailParts(inner);
    if (!parts) {
      if (stopped(parts.error())) return base::Fail(std::move(parts.error()));
      return {};
    }
    for (Part& p : nest(got.names.claim("message"), std::move(parts))) got.attachments.push_back(std::move(p));
  } else if (type == "text/html") {
    auto text = htmlFrom(in.ctx, decodeCharset(bytes, paramOf(params, "charset")));
    if (!text) {
      if (stopped(text.error())) return base::Fail(std::move(text.error()));
      return {};
    }
    got.html.push_back(std::move(*text));
  }
  return {};
}

}  // namespace

base::Result<std::vector<Part>> mailParts(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto message = parseMessage(in.data);
  if (!message) return base::Fail(std::move(message.error()));
  const MIMEHeader& header = message->header;

  Collected got;
  const auto visit = [&](std::string_view type, std::string_view name, const MIMEParams& params,
                         std::string bytes) {
    return collect(in, got, type, name, params, std::move(bytes));
  };
  auto walked = walkMIME(in.ctx, header.get("Content-Type"), header.get("Content-Transfer-Encoding"),
                         message->body, 0, visit);
  TKB_TRY(in.ctx.Err());
  // A damaged structure costs the message only when nothing readable came
  // before the damage.
  if (!walked && !got.capped && got.plain.empty() && got.html.empty()) return base::Fail(std::move(walked.error()));

  std::string text;
  if (const std::string subject = decodeHeader(header.get("Subject")); !subject.empty()) {
    text += "# " + subject + "\n\n";
  }
  for (const std::string_view field : {"From", "To", "Cc", "Date"}) {
    const std::string value = decodeHeader(header.get(field));
    if (!value.empty()) text += std::string(field) + ": " + value + "\n";
  }
  text += "\n";
  for (const std::string& body : got.plain.empty() ? got.html : got.plain) text += body + "\n\n";

  std::vector<Part> parts;
  parts.reserve(1 + got.attachments.size());
  parts.push_back(Part{.Name = "", .Text = Clean(text), .Err = std::nullopt});
  for (Part& p : got.attachments) parts.push_back(std::move(p));
  return parts;
}

}  // namespace extract
