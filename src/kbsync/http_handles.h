#pragma once

// Owners for the libcurl objects that base/handles.h does not cover; the
// transport (http.cc) is their only user.

#include <memory>

struct Curl_URL;

namespace kbsync {

struct CurlUrlDeleter {
  void operator()(Curl_URL* h) const;
};
// Strings that libcurl allocates go back through curl_free.
struct CurlFreeDeleter {
  void operator()(char* p) const;
};

using CurlUrl = std::unique_ptr<Curl_URL, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

}  // namespace kbsync
