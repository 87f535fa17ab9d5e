#include "base/handles.h"

#include <curl/curl.h>
#include <glib-object.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <zip.h>

#include <cstdlib>

#include <unistd.h>

namespace base {

void CurlEasyDeleter::operator()(void* h) const { curl_easy_cleanup(h); }
void CurlMultiDeleter::operator()(void* h) const { curl_multi_cleanup(h); }
void CurlShareDeleter::operator()(void* h) const { curl_share_cleanup(h); }
void CurlSlistDeleter::operator()(curl_slist* h) const { curl_slist_free_all(h); }
void SqliteDeleter::operator()(sqlite3* h) const { sqlite3_close_v2(h); }
void SqliteStmtDeleter::operator()(sqlite3_stmt* h) const { sqlite3_finalize(h); }
void ZipDeleter::operator()(zip* h) const { zip_discard(h); }
void ZipFileDeleter::operator()(zip_file* h) const { zip_fclose(h); }
void ZipSourceDeleter::operator()(zip_source* h) const { zip_source_free(h); }
void X509Deleter::operator()(x509_st* h) const { X509_free(h); }
void BioDeleter::operator()(bio_st* h) const { BIO_free(h); }
void EvpMdCtxDeleter::operator()(evp_md_ctx_st* h) const { EVP_MD_CTX_free(h); }
void GObjectDeleter::operator()(void* h) const {
  if (h) g_object_unref(h);
}
void FreeDeleter::operator()(void* p) const { std::free(p); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace base
