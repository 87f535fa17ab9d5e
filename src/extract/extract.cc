#include "extract/extract.h"

#include "base/files.h"
#include "base/text.h"
#include "extract/registry.h"
#include "extract/registry_readers.h"
#include "extract/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace extract {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

// Paths in messages and names in UTF-8 on every system; string() would use
// the local code page on Windows and fail on names it cannot spell.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

base::Error fileError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  return base::MakeError(
      fmt::format("{} {}: {}", op, utf8(path), ec.message()),
      ec == std::errc::no_such_file_or_directory ? base::Code::NotFound : base::Code::Other);
}

base::Error tooLarge(std::int64_t size, std::int64_t limit) {
  return unsupported(fmt::format("{} MiB is over the {} MiB limit", size / kMiB, limit / kMiB));
}

// Unicode lower case, not just ASCII: the extension is quoted in refusals,
// where "ÇOK" and "çok" should read the same.
std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = decodeUTF8(s, i, cp);
    if (len == 0) {
      out.push_back(s[i++]);
    } else if (len == 1) {
      const char c = s[i++];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      utf8proc_uint8_t buf[4];
      const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp));
      const auto n = utf8proc_encode_char(lower, buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
      i += len;
    }
  }
  return out;
}

}  // namespace

base::Error ErrUnsupported() { return base::MakeError("unsupported", base::Code::Unsupported); }

base::Error ErrNoText() { return base::MakeError("no text in it", base::Code::NoText); }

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
  auto data = base::ReadWholeFile(path);
  if (!data) return base::Fail(std::move(data.error()));
  return Bytes(ctx, utf8(path.filename()), *data, options);
}

base::Result<std::vector<Part>> Bytes(const base::Context& ctx, std::string_view name, std::string_view data,
                                      const Options& options) {
  return extractDepth(ctx, name, data, 0, options);
}

base::Result<std::vector<Part>> extractDepth(const base::Context& ctx, std::string_view name,
                                             std::string_view data, int depth, const Options& options) {
  return extractWith(registry(), ctx, name, data, depth, options);
}

base::Result<std::vector<Part>> extractWith(const Registry& reg, const base::Context& ctx,
                                            std::string_view name, std::string_view data, int depth,
                                            const Options& options) {
  TKB_TRY(ctx.Err());
  const std::string ext = Ext(name);
  if (const auto c = reg.containers.find(ext); c != reg.containers.end()) {
    if (depth >= kMaxNesting) {
      return base::Fail(unsupported(fmt::format("archives nested more than {} deep", kMaxNesting)));
    }
    return c->second(ctx, name, data, depth, options);
  }
  auto text = one(reg, ctx, name, ext, data, options);
  if (!text) return base::Fail(std::move(text.error()));
  std::string cleaned = Clean(*text);
  if (blank(cleaned)) return base::Fail(ErrNoText());
  std::vector<Part> parts(1);
  parts[0].Text = std::move(cleaned);
  return parts;
}

std::vector<Part> extractNested(const base::Context& ctx, std::string_view name, std::string_view data,
                                int depth, const Options& options) {
  return nest(name, extractDepth(ctx, name, data, depth + 1, options));
}

std::vector<Part> nest(std::string_view name, base::Result<std::vector<Part>> parts) {
  if (!parts) {
    std::vector<Part> failed(1);
    failed[0].Name = name;
    failed[0].Err = std::move(parts.error());
    return failed;
  }
  for (Part& p : *parts) {
    p.Name = p.Name.empty() ? std::string(name) : fmt::format("{}!/{}", name, p.Name);
  }
  return std::move(*parts);
}

base::Result<std::string> one(const Registry& reg, const base::Context& ctx, std::string_view name,
                              std::string_view ext, std::string_view data, const Options& options) {
  const std::string key(ext);
  const auto helper = reg.helpers.find(key);
  if (const auto r = reg.readers.find(key); r != reg.readers.end()) {
    auto builtin = r->second(data);
    if (builtin && !blank(*builtin)) return builtin;
    if (helper != reg.helpers.end()) {
      auto fallback = helper->second(ctx, name, data, options);
      // The helper's answer stands even when blank: it is the last resort.
      if (fallback) return fallback;
      // The built-in reader's own error says more about the file than the
      // fallback's, which often only reports a missing program.
      if (!builtin) return builtin;
      return fallback;
    }
    if (!builtin) return builtin;
    return base::Fail(ErrNoText());
  }
  if (helper != reg.helpers.end()) return helper->second(ctx, name, data, options);
  if (looksLikeText(data)) return decodeText(data);
  if (!options.Helpers.Office.empty()) return officeToText(ctx, name, data, options);
  return base::Fail(unsupported(
      fmt::format("no reader for {} files (LibreOffice, if installed, may read it)", base::Quote(ext))));
}

std::string Ext(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      return lowerCase(name.substr(i + 1));
    }
  }
  return {};
}

bool Known(std::string_view file_name) {
  const Registry& reg = registry();
  const std::string ext = Ext(file_name);
  return reg.readers.contains(ext) || reg.containers.contains(ext) || reg.helpers.contains(ext);
}

SupportedFormats Supported() {
  const Registry& reg = registry();
  SupportedFormats out;
  for (const auto& [ext, reader] : reg.readers) out.Builtin.push_back(ext);
  for (const auto& [ext, reader] : reg.containers) out.Builtin.push_back(ext);
  for (const auto& ext : reg.plainText) out.Builtin.push_back(ext);
  std::sort(out.Builtin.begin(), out.Builtin.end());
  out.Builtin.erase(std::unique(out.Builtin.begin(), out.Builtin.end()), out.Builtin.end());
  for (const auto& [ext, helper] : reg.helpers) {
    if (!reg.readers.contains(ext)) out.WithHelper.push_back(ext);
  }
  std::sort(out.WithHelper.begin(), out.WithHelper.end());
  return out;
}

}  // namespace extract
