#pragma once

// Which reader read a document, in a word for the user: "built-in", the
// helper programs that ran ("soffice", "pdftoppm, tesseract"), or both.

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The reader of `document` (a document name; a member's own extension
// counts) given the programs run while its file was read, in the order
// first run. Formats read here are "built-in"; a file of such a format
// that programs also read (a PDF without a text layer) is "built-in, then
// pdftotext". The programs of a container's file are not told apart by
// member, so a member read here is "built-in" whatever else ran. Empty
// when nothing can be named: a format only a helper reads, with no program
// run (the helper is missing, or the file was not read).
std::string readerName(std::string_view document, const std::vector<std::string>& programs);

}  // namespace cli
