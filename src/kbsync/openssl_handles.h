#pragma once

// Owners for the OpenSSL objects of the transport's extra trust roots
// (http_ca.cc, http.cc) and of file digests (walk_hash.cc). Only
// openssl_handles.cc includes OpenSSL's headers for them.

#include <memory>

struct x509_st;
struct bio_st;
struct evp_md_ctx_st;

namespace kbsync {

struct X509Deleter {
  void operator()(x509_st* h) const;
};
struct BioDeleter {
  void operator()(bio_st* h) const;
};
struct EvpMdCtxDeleter {
  void operator()(evp_md_ctx_st* h) const;
};

using X509Ptr = std::unique_ptr<x509_st, X509Deleter>;
using BioPtr = std::unique_ptr<bio_st, BioDeleter>;
using EvpMdCtx = std::unique_ptr<evp_md_ctx_st, EvpMdCtxDeleter>;

}  // namespace kbsync
