#pragma once

// Owners for C handles: every handle gets one on the line that creates it.
// The C headers stay out of here (the deleters are defined in handles.cc), so
// including this header pulls in no third-party header.

#include <memory>

struct curl_slist;
struct sqlite3;
struct sqlite3_stmt;
struct zip;
struct zip_file;
struct zip_source;
struct x509_st;
struct bio_st;
struct evp_md_ctx_st;
struct _GObject;

namespace base {

// libcurl's easy, multi and share handles are all `void` typedefs, so each
// gets its own deleter type over void.
struct CurlEasyDeleter { void operator()(void* h) const; };
struct CurlMultiDeleter { void operator()(void* h) const; };
struct CurlShareDeleter { void operator()(void* h) const; };
struct CurlSlistDeleter { void operator()(curl_slist* h) const; };
struct SqliteDeleter { void operator()(sqlite3* h) const; };
struct SqliteStmtDeleter { void operator()(sqlite3_stmt* h) const; };
struct ZipDeleter { void operator()(zip* h) const; };  // zip_discard: read-only use
struct ZipFileDeleter { void operator()(zip_file* h) const; };
struct ZipSourceDeleter { void operator()(zip_source* h) const; };
struct X509Deleter { void operator()(x509_st* h) const; };
struct BioDeleter { void operator()(bio_st* h) const; };
struct EvpMdCtxDeleter { void operator()(evp_md_ctx_st* h) const; };
struct GObjectDeleter { void operator()(void* h) const; };  // g_object_unref
struct FreeDeleter { void operator()(void* p) const; };     // malloc'd buffers (utf8proc)

using CurlEasy = std::unique_ptr<void, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<void, CurlMultiDeleter>;
using CurlShare = std::unique_ptr<void, CurlShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using SqliteDb = std::unique_ptr<sqlite3, SqliteDeleter>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtDeleter>;
using ZipArchive = std::unique_ptr<zip, ZipDeleter>;
using ZipFile = std::unique_ptr<zip_file, ZipFileDeleter>;
using ZipSource = std::unique_ptr<zip_source, ZipSourceDeleter>;
using X509Ptr = std::unique_ptr<x509_st, X509Deleter>;
using BioPtr = std::unique_ptr<bio_st, BioDeleter>;
using EvpMdCtx = std::unique_ptr<evp_md_ctx_st, EvpMdCtxDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace base
