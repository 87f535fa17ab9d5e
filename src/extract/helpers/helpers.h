#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace extract {

// Paths of the external programs that some formats need. An empty path means
// the program is not available, and the formats that need it are refused.
struct Helpers {
  std::string Office;     // converts office documents to text
  std::string Tesseract;  // recognises text in images
  std::string PdfToText;  // text layer of a PDF
  std::string PdfToPPM;   // PDF pages as images, for recognition

  // One line per program, in the order office suite, Tesseract, pdftotext,
  // pdftoppm: the display name padded to 11 characters, then the path or
  // what goes unread without it.
  std::vector<std::string> Describe() const;
};

// Looks for the four programs: on the executable search path first, then in
// the usual install folders. Nothing is cached between calls.
Helpers FindHelpers();

// The search for one program: `name` on the search path (entries that are
// relative, like ".", never count), else the last match in byte order of the
// first wildcard pattern that matches anything; empty when not found.
std::string find(std::string_view name, const std::vector<std::string>& patterns);

}  // namespace extract
