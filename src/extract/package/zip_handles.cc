/*
 * Calls the libzip function that ends each kind of handle when its unique_ptr lets go.
 */
#include "extract/package/zip_handles.h"

#include <zip.h>

namespace extract {

void ZipDeleter::operator()(zip* h) const { zip_discard(h); }
void ZipFileDeleter::operator()(zip_file* h) const { zip_fclose(h); }
void ZipSourceDeleter::operator()(zip_source* h) const { zip_source_free(h); }

}  // namespace extract
