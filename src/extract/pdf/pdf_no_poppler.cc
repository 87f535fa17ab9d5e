// A build without the PDF library has no reader of its own for PDFs: each
// one goes to the helper programs, which the table of formats tries when
// this reader refuses (pdftotext, then pdftoppm with Tesseract).

#include "extract/extract.h"
#include "extract/readers.h"

namespace extract {

std::filesystem::path PdfReaderProgram() { return {}; }

base::Result<std::string> pdfText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  return base::Fail(base::MakeError(
      "unsupported: this build has no PDF reader of its own; PDFs need Poppler's pdftotext", base::Code::Unsupported));
}

}  // namespace extract
