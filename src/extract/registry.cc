/*
 * Turns constant lists of extensions into the lookup tables that decide how a file is read. One
 * extension can have a direct reader, a container reader that yields parts, or a helper that runs
 * an outside program, and build() fills a separate table for each kind. registry() hands out the
 * one finished set, and notBuiltYet() words the refusal that placeholder readers return.
 */
#include "extract/registry.h"

#include <array>
#include <string_view>
#include <utility>

#include "extract/registry_readers.h"
#include "extract/text.h"

namespace extract {
namespace {

// Read as text: bytes decoded and cleaned, never parsed, so structured text
// (JSON, XML, SVG) keeps its markup as words.
constexpr std::array<std::string_view, 95> kPlainText = {
    "txt",  "text",   "md",     "markdown", "mdx",  "rst",    "adoc",   "asciidoc",
    "org",  "tex",    "log",    "csv",      "tsv",  "json",   "jsonl",  "ndjson",
    "yaml", "yml",    "toml",   "ini",      "cfg",  "conf",   "properties", "env",
    "xml",  "svg",    "sql",    "go",       "py",   "js",     "mjs",    "cjs",
    "ts",   "tsx",    "jsx",    "java",     "kt",   "kts",    "scala",  "c",
    "h",    "cc",     "cpp",    "cxx",      "hpp",  "hh",     "cs",     "fs",
    "vb",   "rs",     "swift",  "m",        "mm",   "rb",     "php",    "pl",
    "pm",   "lua",    "r",      "jl",       "dart", "ex",     "exs",    "erl",
    "hs",   "clj",    "sh",     "bash",     "zsh",  "fish",   "ps1",    "psm1",
    "bat",  "cmd",    "groovy", "gradle",   "tf",   "hcl",    "proto",  "graphql",
    "gql",  "css",    "scss",   "sass",     "less", "vue",    "svelte", "dockerfile",
    "makefile", "mk", "cmake",  "bib",      "nfo",  "diff",   "patch",
};

// Formats only the office program can read: old binary office files,
// other word processors and page-layout formats.
constexpr std::array<std::string_view, 21> kOfficeOnly = {
    "doc", "dot", "xls", "xlt", "xlsb", "ppt",   "pps", "pot", "wpd",  "wps", "wri",
    "pages", "numbers", "key", "sxw", "sxc", "sxi", "hwp", "pub", "vsd", "vsdx",
};

// Images carry text only for character recognition.
constexpr std::array<std::string_view, 10> kImages = {
    "png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif", "webp", "jp2", "pnm",
};

// The declared size has to follow the list: too small does not compile, while too large leaves
// entries with an empty extension and a null reader, which build() would put in the table.
constexpr std::array<std::pair<std::string_view, Reader>, 33> kBuiltin = {{
    {"pdf", pdfText},
    {"html", htmlText},      {"htm", htmlText},     {"xhtml", htmlText},
    {"mht", mhtmlText},      {"mhtml", mhtmlText},
    {"docx", docxText},      {"docm", docxText},    {"dotx", docxText},    {"dotm", docxText},
    {"xlsx", xlsxText},      {"xlsm", xlsxText},    {"xltx", xlsxText},    {"xltm", xlsxText},
    {"pptx", pptxText},      {"pptm", pptxText},    {"ppsx", pptxText},    {"ppsm", pptxText},
    {"potx", pptxText},
    {"odt", odfText},        {"ott", odfText},      {"ods", odfText},      {"ots", odfText},
    {"odp", odfText},        {"otp", odfText},
    {"fodt", flatODFText},   {"fods", flatODFText}, {"fodp", flatODFText},
    {"rtf", rtfText},
    {"epub", epubText},
    {"ipynb", notebookText},
    {"srt", subtitleText},   {"vtt", subtitleText},
}};

// Wraps decodeText in a function of type Reader, the pointer type that the table stores.
base::Result<std::string> plainTextReader(std::string_view data) { return decodeText(data); }

Registry build() {
  Registry reg;
  // Text extensions go into this set as well as into `readers`, so that they can be told from
  // parsed formats.
  for (auto ext : kPlainText) reg.plainText.emplace(ext);
  for (const auto& [ext, reader] : kBuiltin) reg.readers.emplace(ext, reader);
  // emplace keeps an entry that is already there, so a parsed format would win over plain text if
  // an extension were ever in both lists.
  for (auto ext : kPlainText) reg.readers.emplace(ext, plainTextReader);
  reg.containers.emplace("zip", zipParts);
  reg.containers.emplace("eml", mailParts);
  // "pdf" and "rtf" have a built-in reader too; the office-only and image extensions below are
  // found in `helpers` alone.
  reg.helpers.emplace("pdf", pdfWithHelpers);
  reg.helpers.emplace("rtf", viaOffice);
  for (auto ext : kOfficeOnly) reg.helpers.emplace(ext, viaOffice);
  for (auto ext : kImages) reg.helpers.emplace(ext, viaOCR);
  return reg;
}

}  // namespace

const Registry& registry() {
  // C++ initialises a local static once even when several threads arrive together; the others wait
  // until build() returns.
  static const Registry reg = build();
  return reg;
}

// "workbooks" gives "unsupported: no reader for workbooks yet", the prefix coming from
// unsupported().
base::Error notBuiltYet(std::string_view what) {
  return unsupported(std::string("no reader for ") + std::string(what) + " yet");
}

}  // namespace extract
