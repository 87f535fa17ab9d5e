#include "gateway/server.h"

#include "base/numbers.h"
#include "gateway/api.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <thread>

namespace gateway {

struct Server::Impl {
  Store& store;
  ServerOptions opts;
  FaultPlan faults;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<ApiEnv> env;
  std::thread loop;
  int port = 0;
  bool tls = false;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;

  explicit Impl(Store& s, ServerOptions o) : store(s), opts(std::move(o)) {}

  void delay(int ms) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }
};

namespace {

// The port a socket's address names, or -1.
int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// httplib does not hand its socket to handlers, so a plain connection is
// found among the process's descriptors by its two ports.
int findSocket(int local_port, int remote_port) {
  rlimit lim{};
  int max_fd = 4096;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536));
  for (int fd = 3; fd < max_fd; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (portOf(local) == local_port && portOf(peer) == remote_port) return fd;
  }
  return -1;
}

// httplib listens with a queue of 5 connections, fixed in its library. A
// sync opens dozens at once; past the queue the kernel answered them with
// resets ("Connection reset by peer"). Listening again on the bound socket
// only lengthens its queue.
void lengthenListenQueue(int port) {
  rlimit lim{};
  int max_fd = 4096;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536));
  for (int fd = 3; fd < max_fd; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) continue;
    sockaddr_storage local{};
    socklen_t ll = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0 && portOf(local) == port) {
      ::listen(fd, SOMAXCONN);
      return;
    }
  }
}

}  // namespace

void DropConnection(const httplib::Request& req) {
  int fd = -1;
  if (req.ssl) fd = SSL_get_fd(req.ssl);
  if (fd < 0) fd = findSocket(req.local_port, req.remote_port);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

base::Status ParseListen(std::string_view listen, std::string& host, int& port) {
  size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(base::Errorf("--listen {}: give HOST:PORT", listen));
  std::string_view h = listen.substr(0, colon);
  std::string_view p = listen.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const auto n = base::ParseInteger<int>(p);
  if (h.empty() || !n || *n < 0 || *n > 65535)
    return base::Fail(base::Errorf("--listen {}: give HOST:PORT with a port from 0 to 65535", listen));
  host = std::string(h);
  port = *n;
  return {};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
  Wait();
}

base::Result<std::unique_ptr<Server>> Server::Start(Store& store, ServerOptions opts) {
  auto impl = std::make_unique<Impl>(store, std::move(opts));
  const ServerOptions& o = impl->opts;
  if (o.cert_file.empty() != o.key_file.empty())
    return base::Fail(base::MakeError("HTTPS needs both a certificate (--cert) and a key (--key)"));
  if (!o.cert_file.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(o.cert_file.c_str(), o.key_file.c_str());
    if (!ssl->is_valid())
      return base::Fail(base::Errorf("loading the certificate {} and key {}: not a usable PEM pair", o.cert_file,
                                     o.key_file));
    impl->http = std::move(ssl);
    impl->tls = true;
  } else {
    impl->http = std::make_unique<httplib::Server>();
  }
  for (const Fault& f : o.faults) impl->faults.Add(f);

  Impl* self = impl.get();
  impl->env = std::make_unique<ApiEnv>(ApiEnv{store, impl->faults, o.admin_token, [self](int ms) { self->delay(ms); }});
  httplib::Server& svr = *impl->http;
  int threads = o.threads > 0 ? o.threads : 1;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  svr.set_payload_max_length(o.max_body_bytes);
  svr.set_keep_alive_max_count(1000);
  // Answers go out as separate writes (headers, then body); with Nagle on,
  // the body would wait for the client's delayed ACK, 40 ms per request.
  svr.set_tcp_nodelay(true);
  RegisterRoutes(svr, *impl->env);
  if (o.log) {
    svr.set_logger([log = o.log](const httplib::Request& req, const httplib::Response& res) {
      log(fmt::format("{} {} {}", req.method, req.path, res.status));
    });
  }

  if (o.port == 0) {
    impl->port = svr.bind_to_any_port(o.host);
    if (impl->port < 0) return base::Fail(base::Errorf("listening on {}: cannot bind", o.host));
  } else {
    if (!svr.bind_to_port(o.host, o.port))
      return base::Fail(base::Errorf("listening on {}:{}: cannot bind (in use?)", o.host, o.port));
    impl->port = o.port;
  }
  lengthenListenQueue(impl->port);
  // The socket listens from here on; connections wait in its backlog until
  // the loop accepts them, so callers may connect as soon as Start returns.
  impl->loop = std::thread([self] { self->http->listen_after_bind(); });
  // A stop before the loop runs would be lost, so Start returns only once
  // the server counts as running.
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::Port() const { return impl_->port; }

std::string Server::Url() const {
  const std::string& h = impl_->opts.host;
  std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", host, impl_->port);
}

FaultPlan& Server::Faults() { return impl_->faults; }

void Server::Stop() {
  {
    std::scoped_lock lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->http->stop();
}

void Server::Wait() {
  if (impl_->loop.joinable()) impl_->loop.join();
}

}  // namespace gateway
