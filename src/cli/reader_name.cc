/*
 * Names what read a document by weighing its extension against the supported formats and the
 * programs that ran.
 */
#include "cli/reader_name.h"

#include <algorithm>

#include <fmt/format.h>

#include "extract/extract.h"

namespace cli {
namespace {

bool readHere(const std::string& ext) {
  // Looked up once and kept; binary_search needs both lists sorted.
  static const extract::SupportedFormats formats = extract::Supported();
  if (std::binary_search(formats.Builtin.begin(), formats.Builtin.end(), ext)) return true;
  // What no row knows is sniffed, and read as text when it is.
  return !std::binary_search(formats.WithHelper.begin(), formats.WithHelper.end(), ext);
}

}  // namespace

std::string readerName(std::string_view document, const std::vector<std::string>& programs) {
  // The last separator counts: "box.zip!/inner.zip!/old.doc" is judged as "old.doc".
  const std::size_t member_at = document.rfind("!/");
  const std::string_view own = member_at == std::string_view::npos ? document : document.substr(member_at + 2);
  const std::string ext = extract::Ext(own);
  const std::string ran = fmt::format("{}", fmt::join(programs, ", "));
  // For an unknown format the programs win: "data.bin" with soffice gives "soffice", and with none
  // "built-in".
  if (!readHere(ext) || (!extract::Known(own) && !programs.empty())) return ran;
  if (programs.empty() || member_at != std::string_view::npos) return "built-in";
  return "built-in, then " + ran;
}

}  // namespace cli
