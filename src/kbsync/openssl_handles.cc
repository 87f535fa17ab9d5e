/*
 * Releases OpenSSL objects out of line, so the header needs only forward declarations.
 */
#include "kbsync/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kbsync {

// Drops one reference; other holders keep the certificate alive.
void X509Deleter::operator()(x509_st* h) const { X509_free(h); }
// Frees a single BIO, not a chain.
void BioDeleter::operator()(bio_st* h) const { BIO_free(h); }
void EvpMdCtxDeleter::operator()(evp_md_ctx_st* h) const { EVP_MD_CTX_free(h); }

}  // namespace kbsync
