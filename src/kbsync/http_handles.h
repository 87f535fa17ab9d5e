#pragma once

// Owners for libcurl's objects; the transport (http.cc) is their only user,
// and only http_handles.cc includes curl.h.

#include <memory>

struct curl_slist;
struct Curl_URL;

namespace kbsync {

// libcurl's easy, multi and share handles are all `void` typedefs, so each
// gets its own deleter type over void.
struct CurlEasyDeleter {
  void operator()(void* h) const;
};
struct CurlMultiDeleter {
  void operator()(void* h) const;
};
struct CurlShareDeleter {
  void operator()(void* h) const;
};
struct CurlSlistDeleter {
  void operator()(curl_slist* h) const;
};
struct CurlUrlDeleter {
  void operator()(Curl_URL* h) const;
};
// Strings that libcurl allocates go back through curl_free.
struct CurlFreeDeleter {
  void operator()(char* p) const;
};

using CurlEasy = std::unique_ptr<void, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<void, CurlMultiDeleter>;
using CurlShare = std::unique_ptr<void, CurlShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<Curl_URL, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace kbsync
