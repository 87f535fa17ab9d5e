#pragma once

// The HTTP transport under the gateway client: one exchange at a time per
// call, any number of calls at once from any threads, connections kept open
// and handed from one call to the next (also across threads).
//
// Each exchange has an overall limit of 600 seconds from connecting until the
// answer's body is read, and follows no redirects: an answer of 3xx comes
// back as it is. Proxy settings come from the environment (http_proxy,
// HTTPS_PROXY, ALL_PROXY, NO_PROXY). Only http and https addresses are used.

#include "base/context.h"
#include "base/error.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kbsync {

// How much of an answer's body is read; the rest is not received at all.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

struct HttpResponse {
  int status = 0;
  std::string reason;  // the reason phrase; the standard one when the server sent none
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;                                          // at most kMaxAnswerBytes
  bool truncated = false;                                    // the body went on past kMaxAnswerBytes

  // The first value of the header `name` (any case), or "" when absent.
  std::string Header(std::string_view name) const;
  // "503 Service Unavailable": the status code, a space, the reason phrase.
  std::string StatusText() const;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads its answer. `headers` are (name, value)
  // pairs sent as given; `body` is sent as it is (nothing for an empty body
  // with GET or DELETE) and must stay alive until Send returns.
  //
  // Any status counts as an answer. Errors: a malformed or non-http(s) URL
  // or a header with a line break (the value is never quoted in the
  // message); the transport's error (no connection, TLS failure, time-out);
  // and, when `ctx` is cancelled or passes its deadline while the exchange is
  // under way, the context's error with its code kept (Code::Canceled,
  // Code::Deadline) within milliseconds. Messages name the method and the
  // URL, with its user information replaced by "xxxxx" (RedactURL), and
  // never quote credentials from the transport's own words.
  base::Result<HttpResponse> Send(const base::Context& ctx, std::string_view method, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view body) const;

  struct Impl;  // defined in http.cc only

 private:
  friend base::Result<std::shared_ptr<HttpClient>> NewHTTP(const std::string& ca_path);
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds a client. With a non-empty `ca_path`, every PEM certificate of that
// file is trusted in addition to the system's roots, and TLS 1.2 is the lowest
// version accepted. Errors: the file's read error (Code::NotFound when it does
// not exist), or "no certificate in PATH" when it holds no certificate.
base::Result<std::shared_ptr<HttpClient>> NewHTTP(const std::string& ca_path);

// The URL with its user information replaced by "xxxxx", for messages:
// "https://xxxxx@host/x" for "https://user:pass@host/x". The user name goes
// too, since a token may stand there. The user information ends at the last
// "@" before the first "/", "?" or "#" after "scheme://"; in a URL that does
// not parse, at the last "@" before the first "?" or "#", since an unescaped
// "/" in a password would otherwise hide the rest of it.
std::string RedactURL(std::string_view url);

// The URL without its user information, as RedactURL finds it:
// "https://host/x" for "https://user:pass@host/x".
std::string StripUserInfo(std::string_view url);

}  // namespace kbsync
