// tolvo-kb-pdf: the process the built-in PDF reader runs in (see pdf.h).
// On POSIX systems pdf_reader_iconv_posix.cc is linked in beside it.

#include "extract/pdf/pdf.h"

int main() { return extract::pdfReaderMain(); }
