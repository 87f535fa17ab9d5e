#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>

#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

// Helper programs: the office suite and text recognition.
// The office suite converts the document into an Office Open XML file that
// the reader of that format then reads. viaOffice refuses when the program is
// not installed; officeToText assumes it is.
base::Result<std::string> viaOffice(const Input& in);
base::Result<std::string> officeToText(const Input& in);
// Tesseract recognises the text of an image.
base::Result<std::string> viaOCR(const Input& in);

// PDF documents. pdfText reads the text layer in a separate reader process
// (see pdf.h); a failure of the library, a crash included, is "the PDF could
// not be parsed: ..." for that document alone. pdfWithHelpers is the
// fallback: pdftotext, then the pages rendered by pdftoppm and recognised by
// Tesseract, up to page 500.
base::Result<std::string> pdfText(const Input& in);
base::Result<std::string> pdfWithHelpers(const Input& in);

}  // namespace extract
