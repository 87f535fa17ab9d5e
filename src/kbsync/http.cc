#include "kbsync/http.h"

#include "base/text.h"
#include "kbsync/http_ca.h"
#include "kbsync/http_handles.h"
#include "kbsync/openssl_handles.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace kbsync {
namespace {

constexpr long kExchangeTimeoutSeconds = 600;
constexpr long kConnectTimeoutSeconds = 30;
// Idle transfer channels kept for reuse; each holds its open connections.
// As many as the send stage runs requests at once by default, so that none
// of its connections is closed between two exchanges.
constexpr std::size_t kMaxIdleChannels = 64;
// The longest single wait for network activity, so that a deadline is noticed
// even when nothing happens on the wire.
constexpr int kMaxPollMillis = 1000;
// curl hands over at most one buffer per round of the transfer loop; with its
// 16 KiB default a large answer spends most of its time going round.
constexpr long kReceiveBufferBytes = 512 * 1024;

// Reason phrases for answers that come without one (HTTP/2 has none).
constexpr std::pair<int, std::string_view> kReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Request Entity Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

std::string_view standardReason(int status) {
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return {};
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * count);
  line = base::TrimSpace(line);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new answer (after 100 Continue or a
    // proxy's CONNECT answer): only the last one counts.
    r->headers.clear();
    r->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) r->reason = std::string(base::TrimSpace(rest.substr(sp2 + 1)));
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = base::TrimSpace(line.substr(0, colon));
    const std::string_view value = base::TrimSpace(line.substr(colon + 1));
    r->headers.emplace_back(std::string(name), std::string(value));
    // Room for the whole body at once: a manifest of a million documents
    // grown by doubling would be copied some twenty times and, at its last
    // step, held three halves over.
    std::size_t length = 0;
    if (base::EqualFoldAscii(name, "Content-Length") &&
        std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
      r->body.reserve(std::min(length, kMaxAnswerBytes));
    }
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<HttpResponse*>(user);
  size_t n = size * count;
  size_t room = kMaxAnswerBytes - r->body.size();
  if (n > room) {
    // Returning short makes curl stop receiving, so an endless answer costs
    // no more than the cap.
    r->body.append(data, room);
    r->truncated = true;
    return 0;
  }
  r->body.append(data, n);
  return n;
}

CURLcode onSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* roots = static_cast<const std::vector<X509Ptr>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : *roots) {
    // A certificate already in the store (the file may repeat a system root)
    // is refused with an error that means nothing here.
    X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();
  return CURLE_OK;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool appendHeader(CurlSlist& list, const std::string& line) {
  curl_slist* appended = curl_slist_append(list.get(), line.c_str());
  if (!appended) return false;
  (void)list.release();
  list.reset(appended);
  return true;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

std::string HttpResponse::StatusText() const {
  std::string text = std::to_string(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

namespace {

constexpr std::string_view kRedacted = "xxxxx";

// A scheme is judged by Send itself, in its own words, whatever protocols
// this curl was built with (the Windows build has HTTP alone).
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME;

// Where the authority of `url` begins: after "scheme://", or at the start of
// an address written without a scheme.
std::size_t authorityBegin(std::string_view url) {
  auto scheme_end = url.find("://");
  return scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
}

// The user information of `url` as [begin, at), `at` being its "@"; begin ==
// at when there is none. Its last "@" ends it, and in a URL that parses it
// lies within the authority, which ends at the first "/", "?" or "#". One
// that does not parse may have a password with an unescaped "/" in it,
// which would hide from the authority's bounds, so there only the query
// ends the search.
std::pair<std::size_t, std::size_t> userInfo(std::string_view url, bool parses = true) {
  std::size_t begin = authorityBegin(url);
  std::size_t end = std::min(url.find_first_of(parses ? "/?#" : "?#", begin), url.size());
  std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < begin) return {begin, begin};
  return {begin, at};
}

bool parses(std::string_view url) {
  CurlUrl parsed(curl_url());
  return parsed && curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), kUrlFlags) == CURLUE_OK;
}

std::string redact(std::string_view url, bool parses) {
  auto [begin, at] = userInfo(url, parses);
  if (begin == at) return std::string(url);
  std::string out(url.substr(0, begin));
  out += kRedacted;
  out += url.substr(at);
  return out;
}

// A message of curl's may quote an address it was given (a proxy's from
// the environment, say) with its credentials: every word with an "@" in it
// loses what comes before its last "@".
std::string redactWords(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.find_first_of(" \t\n'\"<>()[],;", i), text.size());
    if (end == i) {
      out += text[i++];
      continue;
    }
    std::string_view word = text.substr(i, end - i);
    auto at = word.rfind('@');
    if (at == std::string_view::npos) {
      out += word;
    } else {
      std::size_t begin = authorityBegin(word);
      out += word.substr(0, std::min(begin, at));
      out += kRedacted;
      out += word.substr(at);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string RedactURL(std::string_view url) { return redact(url, parses(url)); }

std::string StripUserInfo(std::string_view url) {
  auto [begin, at] = userInfo(url, parses(url));
  if (begin == at) return std::string(url);
  std::string out(url.substr(0, begin));
  out += url.substr(at + 1);
  return out;
}

struct HttpClient::Impl {
  std::vector<X509Ptr> extra_roots;
  // False when the system's roots cannot be read: the extra roots then stand
  // alone instead of failing every TLS connection.
  bool system_roots = true;
  CurlShare share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex pool_mu;
  // A transfer channel: a multi handle whose connection cache keeps the
  // connections of earlier exchanges, and the easy handle of its exchange,
  // kept too: making one afresh, with its receive buffer, cost about as
  // much as a small exchange itself.
  struct Channel {
    CurlMulti multi;
    CurlEasy easy;  // after `multi`: it is not in the multi between exchanges
  };
  // Declared after `share`: the channels' connections refer to its caches,
  // so they must go first.
  std::vector<Channel> idle;

  // Connections are handed between threads by handing channels, never by
  // sharing one connection cache among threads at once, which libcurl does
  // not support safely. A channel given back has its easy handle's options
  // reset at once: they point into the ended exchange's own variables.
  base::Result<Channel> take() {
    {
      std::scoped_lock lock(pool_mu);
      if (!idle.empty()) {
        Channel c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    Channel c{CurlMulti(curl_multi_init()), CurlEasy(curl_easy_init())};
    if (!c.multi) return base::Fail(base::MakeError("curl_multi_init failed"));
    if (!c.easy) return base::Fail(base::MakeError("curl_easy_init failed"));
    return c;
  }

  void give(Channel c) {
    curl_easy_reset(c.easy.get());
    std::scoped_lock lock(pool_mu);
    if (idle.size() < kMaxIdleChannels) idle.push_back(std::move(c));
  }

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

namespace {

class ChannelLease {
 public:
  ChannelLease(HttpClient::Impl* impl, HttpClient::Impl::Channel c) : impl_(impl), channel_(std::move(c)) {}
  ~ChannelLease() { impl_->give(std::move(channel_)); }
  ChannelLease(const ChannelLease&) = delete;
  ChannelLease& operator=(const ChannelLease&) = delete;
  CURLM* multi() const { return channel_.multi.get(); }
  CURL* easy() const { return channel_.easy.get(); }

 private:
  HttpClient::Impl* impl_;
  HttpClient::Impl::Channel channel_;
};

class EasyInMulti {
 public:
  EasyInMulti(CURLM* m, CURL* e) : multi_(m), easy_(e) {}
  ~EasyInMulti() { curl_multi_remove_handle(multi_, easy_); }
  EasyInMulti(const EasyInMulti&) = delete;
  EasyInMulti& operator=(const EasyInMulti&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

int pollMillis(const base::Context& ctx) {
  int ms = kMaxPollMillis;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Clock::now()).count();
    ms = static_cast<int>(std::clamp<long long>(left, 0, ms));
  }
  return ms;
}

std::string curlMessage(CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return redactWords(base::TrimSpace(errbuf));
  return curl_easy_strerror(code);
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

base::Result<HttpResponse> HttpClient::Send(const base::Context& ctx, std::string_view method,
                                            const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view body) const {
  // Parse the URL first, so that a malformed one fails with its own words
  // rather than as a transport error, and so that the messages know how
  // much of it to hide.
  CurlUrl parsed(curl_url());
  if (!parsed) return base::Fail(base::MakeError(fmt::format("{}: out of memory", method)));
  CURLUcode url_code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), kUrlFlags);
  const std::string what =
      fmt::format("{} {}", method, redact(url, url_code == CURLUE_OK));
  if (auto err = ctx.Err(); !err) return base::Fail(base::Wrap(std::move(err.error()), what));

  // A line break in a header would let a value add headers of its own; the
  // value itself (an API key, perhaps) never goes into the message.
  CurlSlist header_list;
  for (const auto& [name, value] : headers) {
    if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos) {
      return base::Fail(base::Errorf("{}: invalid header name {}", what, base::Quote(name)));
    }
    if (hasLineBreak(value)) {
      return base::Fail(base::Errorf("{}: invalid value for the header {}", what, name));
    }
    if (!appendHeader(header_list, name + ": " + value))
      return base::Fail(base::MakeError(what + ": out of memory"));
  }
  // curl would otherwise wait up to a second for "100 Continue" before
  // sending a large body.
  if (!appendHeader(header_list, "Expect:")) return base::Fail(base::MakeError(what + ": out of memory"));

  if (url_code != CURLUE_OK) {
    return base::Fail(base::Errorf("{}: invalid URL: {}", what, curl_url_strerror(url_code)));
  }
  {
    char* scheme_text = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0);
    CurlString scheme(scheme_text);
    std::string_view s = scheme ? scheme.get() : "";
    if (s != "http" && s != "https") {
      return base::Fail(base::Errorf("{}: unsupported protocol scheme {}", what, base::Quote(s)));
    }
  }

  // Declared before the handles that write into them.
  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto channel = impl_->take();
  if (!channel) return base::Fail(base::Wrap(std::move(channel.error()), what));
  ChannelLease lease(impl_.get(), std::move(*channel));
  CURL* easy = lease.easy();

  const std::string method_text(method);
  curl_easy_setopt(easy, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share.get());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kExchangeTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
#ifdef _WIN32
  // Windows keeps its roots in the certificate store, not in a bundle file;
  // curl copies them into OpenSSL's store when asked to.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!impl_->extra_roots.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &impl_->extra_roots);
    if (!impl_->system_roots) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  }
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "DELETE" || !body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Never null: curl would then read the body from standard input.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }

  CURLM* multi = lease.multi();
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    return base::Fail(base::Errorf("{}: {}", what, curl_multi_strerror(mc)));
  }
  EasyInMulti added(multi, easy);
  // The wake-up makes curl_multi_poll return at once, so a cancelled exchange
  // ends within milliseconds even while the server says nothing.
  base::CancelSubscription wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      return base::Fail(base::Errorf("{}: {}", what, curl_multi_strerror(mc)));
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      break;
    }
    if (auto err = ctx.Err(); !err) return base::Fail(base::Wrap(std::move(err.error()), what));
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, pollMillis(ctx), nullptr); mc != CURLM_OK) {
      return base::Fail(base::Errorf("{}: {}", what, curl_multi_strerror(mc)));
    }
  }

  if (result == CURLE_WRITE_ERROR && response.truncated) result = CURLE_OK;
  if (result != CURLE_OK) return base::Fail(base::Errorf("{}: {}", what, curlMessage(result, errbuf)));

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (response.reason.empty()) response.reason = standardReason(response.status);
  return response;
}

base::Result<std::shared_ptr<HttpClient>> NewHTTP(const std::string& ca_path) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) {
    return base::Fail(base::Errorf("initialising the HTTP library: {}", curl_easy_strerror(global_result)));
  }

  auto impl = std::make_unique<HttpClient::Impl>();
  if (!ca_path.empty()) {
    auto roots = readCertificates(ca_path);
    if (!roots) return base::Fail(std::move(roots.error()));
    impl->extra_roots = std::move(*roots);
#ifdef _WIN32
    impl->system_roots = true;  // the certificate store, always there
#else
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    auto readable = [](const char* path) { return path && ::access(path, R_OK) == 0; };
    impl->system_roots = readable(info->cainfo) || readable(info->capath);
#endif
  }

  impl->share.reset(curl_share_init());
  if (!impl->share) return base::Fail(base::MakeError("curl_share_init failed"));
  CURLSH* sh = impl->share.get();
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, HttpClient::Impl::lockShare);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, HttpClient::Impl::unlockShare);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

}  // namespace kbsync
