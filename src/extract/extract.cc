/*
 * Turns a file or a buffer into Parts. File bounds the size and loads the bytes, Bytes and
 * BytesInPlace run the work under withinLimits, and extractWith picks a row of the format table by
 * the name's extension. A container row returns its own Parts and can come back through
 * extractNested one level deeper; other input gives one text, which is refused when blank. The
 * count of inflated bytes lives in Bytes and is handed down the nesting by pointer. Readers see
 * the time-limited context, and withinLimits judges its outcome after they return.
 */
#include "extract/extract.h"

#include "base/doc_name.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "extract/formats.h"
#include "extract/text.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

namespace extract {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

// Paths in messages and names in UTF-8 on every system; string() would use
// the local code page on Windows and fail on names it cannot spell.
std::string utf8(const std::filesystem::path& path) {
  // u8string yields char8_t units, which std::string does not take directly, so they are copied
  // over one by one.
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The code comes from comparing with a portable condition, so a missing file becomes NotFound
// whatever number the platform gives that error.
base::Error fileError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  return base::MakeError(
      fmt::format("{} {}: {}", op, utf8(path), ec.message()),
      ec == std::errc::no_such_file_or_directory ? base::Code::NotFound : base::Code::Other);
}

// Both sizes are rounded down to whole MiB, so a file one byte over the default reads "256 MiB is
// over the 256 MiB limit".
base::Error tooLarge(std::int64_t size, std::int64_t limit) {
  return unsupported(fmt::format("{} MiB is over the {} MiB limit", size / kMiB, limit / kMiB));
}

base::Error notBuiltYet(const Format& row) {
  return unsupported(fmt::format("no reader for {} yet", row.family));
}

}  // namespace

base::Error ErrUnsupported() { return base::MakeError("unsupported", base::Code::Unsupported); }

base::Error ErrNoText() { return base::MakeError("no text in it", base::Code::NoText); }

base::Error notText() { return unsupported("not text"); }

// Appends to the sentinel instead of making a new error, so that code and opening word have one
// source: "not text" becomes "unsupported: not text".
base::Error unsupported(std::string_view detail) {
  base::Error err = ErrUnsupported();
  err.message += ": ";
  err.message += detail;
  return err;
}

std::int64_t maxBytes(const Options& options) {
  return options.MaxBytes > 0 ? options.MaxBytes : kDefaultMaxBytes;
}

base::Status CheckSize(std::int64_t size, const Options& options) {
  const std::int64_t limit = maxBytes(options);
  if (size > limit) return base::Fail(tooLarge(size, limit));
  return {};
}

base::Result<std::vector<Part>> File(const base::Context& ctx, const std::filesystem::path& path,
                                     const Options& options) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::Fail(fileError("stat", path, ec));
  TKB_TRY(CheckSize(static_cast<std::int64_t>(size), options));
  // The size looked at is no bound on what a read finds: the file may have
  // grown since, or be one that reports no size at all (/proc).
  const std::int64_t limit = maxBytes(options);
  // One byte past the limit is asked for, so that too long can be told from just fitting: with a
  // limit of 100, getting 101 bytes means refusal and 100 means the file is whole.
  auto data = base::ReadFileUpTo(path, static_cast<std::size_t>(limit) + 1);
  if (!data) return base::Fail(std::move(data.error()));
  if (static_cast<std::int64_t>(data->size()) > limit) {
    // The reported size has passed the check by now, so the count of bytes read is the larger one
    // and the message does not quote a size that looks allowed.
    return base::Fail(tooLarge(std::max(static_cast<std::int64_t>(size), static_cast<std::int64_t>(data->size())), limit));
  }
  return Bytes(ctx, utf8(path.filename()), *data, options);
}

base::Result<std::vector<Part>> Bytes(const base::Context& ctx, std::string_view name, std::string_view data,
                                      const Options& options) {
  // One count of what the file's archives and packages inflate to, however
  // deep they nest.
  Inflated inflated;
  // withinLimits calls the lambda before it returns, so the captured references and the address of
  // `inflated` stay valid for the whole read.
  return withinLimits(ctx, options, [&](const base::Context& limited) {
    return extractDepth(
        Input{.ctx = limited, .name = name, .data = data, .options = options, .depth = 0, .inflated = &inflated});
  });
}

base::Result<std::vector<Part>> BytesInPlace(const base::Context& ctx, std::string_view name,
                                             std::string& buffer, const Options& options) {
  return withinLimits(ctx, options, [&](const base::Context& limited) {
    // `data` views the same storage as `owned`, so a reader that changes the buffer must not rely
    // on `data` afterwards. Setting `owned` is what lets extractWith take the in-place route.
    return extractDepth(
        Input{.ctx = limited, .name = name, .data = buffer, .options = options, .depth = 0, .owned = &buffer});
  });
}

base::Result<std::vector<Part>> withinLimits(
    const base::Context& ctx, const Options& options,
    const std::function<base::Result<std::vector<Part>>(const base::Context&)>& read) {
  const std::chrono::milliseconds limit = options.TimeLimit > std::chrono::milliseconds::zero()
                                              ? options.TimeLimit
                                              : std::chrono::milliseconds(kDocumentLimit);
  auto [limited, release] = base::WithTimeout(ctx, limit);
  base::Result<std::vector<Part>> out;
  try {
    out = read(limited);
  } catch (const std::bad_alloc&) {
    out = base::Fail(base::MakeError("reading it ran out of memory"));
  }
  // Only this file's own limit becomes its reason; the caller's end (an
  // interrupt, the caller's deadline) stays what it is.
  const bool over = limited.Done() && !ctx.Done();
  // `over` is worked out before this call because ending the limited context may itself mark it as
  // done.
  release();
  if (!over) return out;
  // The limit is cut to whole seconds for the message: five minutes reads "5m0s", 20 ms reads
  // "0s".
  const base::Error slow = unsupported(fmt::format(
      "reading it took over {}", base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(limit))));
  // A reader's own error, such as a damaged header, outlives the limit; Deadline and Canceled give
  // way to the reason that names the limit.
  if (!out) return base::Fail(out.error().Is(base::Code::Deadline) || out.error().Is(base::Code::Canceled)
                                  ? slow
                                  : std::move(out.error()));
  // Members that finished before the limit keep their text; the ones it stopped get the same
  // reason as a plain file would.
  for (auto& part : *out) {
    if (part.Err && (part.Err->Is(base::Code::Deadline) || part.Err->Is(base::Code::Canceled))) part.Err = slow;
  }
  return out;
}

base::Result<std::vector<Part>> extractDepth(const Input& in) { return extractWith(formatIndex(), in); }

base::Result<std::vector<Part>> extractWith(const FormatIndex& index, const Input& in) {
  // Nested members pass here too, so a container with many of them stops at the next member once
  // the context has ended.
  TKB_TRY(in.ctx.Err());
  const std::string ext = Ext(in.name);
  const Format* row = index.find(ext);
  if (row != nullptr && row->via == Via::Container) {
    // `depth` counts the containers around this one. With a limit of 3, depths 0 to 2 open and
    // depth 3 is refused; a plain file at depth 3 is still read, since the test applies to
    // container rows.
    if (in.depth >= kMaxNesting) {
      return base::Fail(unsupported(fmt::format("archives nested more than {} deep", kMaxNesting)));
    }
    if (row->parts == nullptr) return base::Fail(notBuiltYet(*row));
    return row->parts(in);
  }
  std::string cleaned;
  // The in-place reader hands back text that is already clean, which is why CleanInPlace runs in
  // the other branch alone.
  if (row != nullptr && row->read_in_place != nullptr && in.owned != nullptr) {
    auto text = row->read_in_place(in);
    if (!text) return base::Fail(std::move(text.error()));
    cleaned = std::move(*text);
  } else {
    auto text = one(index, in, ext);
    if (!text) return base::Fail(std::move(text.error()));
    cleaned = std::move(*text);
    CleanInPlace(cleaned);
  }
  // Tested after cleaning, because cleaning can drop bytes such as NUL and leave nothing but its
  // closing line feed.
  if (blank(cleaned)) return base::Fail(ErrNoText());
  std::vector<Part> parts(1);
  parts[0].Text = std::move(cleaned);
  return parts;
}

// The member shares the container's context, options and inflated count but not `owned`, so it is
// read by the copying route. A failure becomes a Part here and does not end the container.
std::vector<Part> extractNested(const Input& container, std::string_view member, std::string_view data) {
  Input in{.ctx = container.ctx,
           .name = member,
           .data = data,
           .options = container.options,
           .depth = container.depth + 1,
           .inflated = container.inflated};
  return nest(member, extractDepth(in));
}

std::vector<Part> nest(std::string_view name, base::Result<std::vector<Part>> parts) {
  if (!parts) {
    std::vector<Part> failed(1);
    failed[0].Name = name;
    failed[0].Err = std::move(parts.error());
    return failed;
  }
  for (Part& p : *parts) {
    // A Part with an empty name takes the member's name; a named one is joined to it, as in
    // "inner.zip!/notes.txt".
    p.Name = base::MemberDocName(name, p.Name);
  }
  return std::move(*parts);
}

// Tries the row's reader, then its fallback; a name without a row is sniffed as text and then
// offered to the office program. The result is not cleaned, and extractWith still refuses it when
// blank.
base::Result<std::string> one(const FormatIndex& index, const Input& in, std::string_view ext) {
  if (const Format* row = index.find(ext)) {
    if (row->read == nullptr) {
      // A family whose own reader is not built still has its fallback.
      if (row->fallback != nullptr) return row->fallback(in);
      return base::Fail(notBuiltYet(*row));
    }
    auto own = row->read(in);
    // A reader that succeeds with blank text counts as having found nothing, so the fallback gets
    // its turn.
    if (own && !blank(*own)) return own;
    // After a cancellation no helper is started for a caller that has stopped waiting.
    if (!own && own.error().code == base::Code::Canceled) return own;
    if (row->fallback != nullptr) {
      auto fallback = row->fallback(in);
      // The helper's answer stands even when blank: it is the last resort.
      if (fallback) return fallback;
      // The built-in reader's own error says more about the file than the
      // fallback's, which often only reports a missing program.
      if (!own) return own;
      return fallback;
    }
    if (!own) return own;
    return base::Fail(ErrNoText());
  }
  if (looksLikeText(in.data)) return decodeText(in.data);
  if (!in.options.Helpers.Office.empty()) {
    if (index.unknown() == nullptr) return base::Fail(unsupported("no reader for binary files (office program) yet"));
    return index.unknown()(in);
  }
  return base::Fail(unsupported(
      fmt::format("no reader for {} files (LibreOffice, if installed, may read it)", base::Quote(ext))));
}

std::string Ext(std::string_view name) {
  // The index is tested before it is lowered, so the unsigned count ends at zero without wrapping
  // and an empty name skips the loop. The scan stops at a separator, so the dot in "dir.d/notes"
  // is not taken.
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      // Unicode lower case, not just ASCII: the extension is quoted in
      // refusals, where "ÇOK" and "çok" should read the same.
      return base::ToLower(name.substr(i + 1));
    }
  }
  return {};
}

bool Known(std::string_view file_name) { return formatIndex().find(Ext(file_name)) != nullptr; }

SupportedFormats Supported() {
  SupportedFormats out;
  for (const Format& row : formats()) {
    // Container rows count as built in, like Via::Builtin; a built-in row with a helper as its
    // fallback is listed there as well.
    auto& list = row.via == Via::Helper ? out.WithHelper : out.Builtin;
    list.insert(list.end(), row.extensions.begin(), row.extensions.end());
  }
  std::sort(out.Builtin.begin(), out.Builtin.end());
  std::sort(out.WithHelper.begin(), out.WithHelper.end());
  return out;
}

}  // namespace extract
