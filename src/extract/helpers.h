#pragma once

#include <string>

namespace extract {

// Paths of the external programs that some formats need. An empty path means
// the program is not available, and the formats that need it are refused.
struct Helpers {
  std::string Office;     // converts office documents to text
  std::string Tesseract;  // recognises text in images
  std::string PdfToText;  // text layer of a PDF
  std::string PdfToPPM;   // PDF pages as images, for recognition
};

}  // namespace extract
