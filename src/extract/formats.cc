/*
 * Maps a file extension to the reader that can turn such a file into text. Constant lists of
 * extensions feed one constant table, whose rows pair a list with function pointers: a text
 * reader, sometimes with a fallback or an in-place variant, or a parts reader for containers. An
 * index built from the table on first use answers lookups with a pointer to the row, and carries
 * one more reader for binary files that no row claims. No reader is called here; callers pick the
 * pointer from the row they get. The index copies neither rows nor extension strings, so it relies
 * on the table living as long as the program.
 */
#include "extract/formats.h"

#include <array>
#include <cstdlib>

#include "extract/readers.h"

namespace extract {
namespace {

// Read as text: bytes decoded and cleaned, never parsed, so structured text
// (JSON, XML, SVG) keeps its markup as words.
constexpr auto kPlainText = std::to_array<std::string_view>({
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
});

// A row keeps only a span over its list, so the lists are named constants at namespace scope,
// which outlive the rows. Entries are lower case without a dot, because lookup compares them
// exactly.
constexpr auto kPDF = std::to_array<std::string_view>({"pdf"});
constexpr auto kHTML = std::to_array<std::string_view>({"html", "htm", "xhtml"});
constexpr auto kWebArchive = std::to_array<std::string_view>({"mht", "mhtml"});
// Its row has no fallback, so a failure of docxText is final, whereas the PDF and RTF rows name a
// second reader to try.
constexpr auto kWord = std::to_array<std::string_view>({"docx", "docm", "dotx", "dotm"});
constexpr auto kWorkbook = std::to_array<std::string_view>({"xlsx", "xlsm", "xltx", "xltm"});
constexpr auto kPresentation = std::to_array<std::string_view>({"pptx", "pptm", "ppsx", "ppsm", "potx"});
// The drawing forms "odg" and "fodg" are in kOfficeOnly instead, which sends them to viaOffice and
// not to odfText or flatODFText.
constexpr auto kOpenDocument = std::to_array<std::string_view>({"odt", "ott", "ods", "ots", "odp", "otp"});
constexpr auto kFlatOpenDocument = std::to_array<std::string_view>({"fodt", "fods", "fodp"});
constexpr auto kRTF = std::to_array<std::string_view>({"rtf"});
constexpr auto kEPUB = std::to_array<std::string_view>({"epub"});
constexpr auto kNotebook = std::to_array<std::string_view>({"ipynb"});
constexpr auto kSubtitle = std::to_array<std::string_view>({"srt", "vtt"});
constexpr auto kZip = std::to_array<std::string_view>({"zip"});
constexpr auto kMail = std::to_array<std::string_view>({"eml"});
// Compressed tar names such as "tgz" belong to kCompressed, since the bytes must be inflated
// before tarParts could read them.
constexpr auto kTar = std::to_array<std::string_view>({"tar"});
// A single compressed file reads as the file it holds; the t* forms hold a
// tar archive.
constexpr auto kCompressed = std::to_array<std::string_view>({
    "gz", "bz2", "xz", "zst", "tgz", "tbz", "tbz2", "txz", "tzst",
});

// Formats only the office program can read: old binary office files,
// other word processors, page-layout formats and drawings.
constexpr auto kOfficeOnly = std::to_array<std::string_view>({
    "doc", "dot", "xls", "xlt", "xlsb", "ppt",   "pps", "pot", "wpd",  "wps", "wri",
    "pages", "numbers", "key", "sxw", "sxc", "sxi", "hwp", "pub", "vsd", "vsdx",
    "vdx", "odg", "fodg", "cdr", "wpg",
});

// Images carry text only for character recognition.
constexpr auto kImages = std::to_array<std::string_view>({
    "png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif", "webp", "jp2", "pnm",
});

// One row per family. Adding a reader: its source file, its declaration in
// readers.h, and its name in its row.
constexpr auto kFormats = std::to_array<Format>({
    {.family = "PDF documents", .extensions = kPDF, .read = pdfText, .fallback = pdfWithHelpers},
    {.family = "HTML pages", .extensions = kHTML, .read = htmlText},
    {.family = "web archives", .extensions = kWebArchive, .read = mhtmlText},
    {.family = "Word documents", .extensions = kWord, .read = docxText},
    {.family = "workbooks", .extensions = kWorkbook, .read = xlsxText},
    {.family = "presentations", .extensions = kPresentation, .read = pptxText},
    {.family = "OpenDocument files", .extensions = kOpenDocument, .read = odfText},
    {.family = "flat OpenDocument files", .extensions = kFlatOpenDocument, .read = flatODFText},
    {.family = "RTF documents", .extensions = kRTF, .read = rtfText, .fallback = viaOffice},
    {.family = "EPUB books", .extensions = kEPUB, .read = epubText},
    {.family = "notebooks", .extensions = kNotebook, .read = notebookText},
    {.family = "subtitles", .extensions = kSubtitle, .read = subtitleText},
    {.family = "plain text", .extensions = kPlainText, .read = plainText, .read_in_place = plainTextInPlace},
    {.family = "zip archives", .extensions = kZip, .via = Via::Container, .parts = zipParts},
    {.family = "e-mail messages", .extensions = kMail, .via = Via::Container, .parts = mailParts},
    {.family = "tar archives", .extensions = kTar, .via = Via::Container, .parts = tarParts},
    {.family = "compressed files", .extensions = kCompressed, .via = Via::Container, .parts = compressedParts},
    {.family = "office documents (office program)", .extensions = kOfficeOnly, .via = Via::Helper,
     .read = viaOffice},
    {.family = "images (text recognition)", .extensions = kImages, .via = Via::Helper, .read = viaOCR},
});

}  // namespace

std::span<const Format> formats() { return kFormats; }

// `rows` and the strings their extensions view must outlive the index, which stores pointers and
// views into them.
FormatIndex::FormatIndex(std::span<const Format> rows, TextReader unknown) : unknown_(unknown) {
  for (const Format& row : rows) {
    // `row` has to be a reference: with a copy, &row would point at a loop variable that is soon
    // gone. emplace keeps the first entry, so an extension named by two rows stays with the
    // earlier one. For example, "htm" and "html" become two keys to the same row.
    for (std::string_view ext : row.extensions) by_ext_.emplace(ext, &row);
  }
}

// Nothing is normalised here: with the program's table "pdf" finds its row, while "PDF" and ".pdf"
// give null.
const Format* FormatIndex::find(std::string_view ext) const {
  const auto it = by_ext_.find(ext);
  return it == by_ext_.end() ? nullptr : it->second;
}

// The local static is initialised once even when several threads make the first call together; the
// others wait until it is complete. After that the index is const, so lookups need no lock, and
// the returned reference stays good until the program exits.
const FormatIndex& formatIndex() {
  // Binary files of no known format: the office program may know them.
  static const FormatIndex index(kFormats, officeToText);
  return index;
}

}  // namespace extract
