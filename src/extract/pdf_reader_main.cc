// tolvo-kb-pdf: the process the built-in PDF reader runs in (see pdf.h).

#include "extract/pdf.h"

int main() { return extract::pdfReaderMain(); }
