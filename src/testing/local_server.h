#pragma once

// Local servers for the tests of the HTTP transport and the gateway client:
// an httplib server on a random port of 127.0.0.1, and a raw one that shows
// requests byte for byte and answers with whatever bytes a test gives it.

#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_util {

// The few calls where Winsock differs; httplib has already started it and
// named the socket type (socket_t).
#ifdef _WIN32
inline void closeSocket(socket_t s) { ::closesocket(s); }
inline void shutdownSocket(socket_t s) { ::shutdown(s, SD_BOTH); }
inline socket_t acceptSocket(socket_t s) { return ::accept(s, nullptr, nullptr); }
inline socket_t openSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
constexpr int kSendFlags = 0;
#else
inline void closeSocket(socket_t s) { ::close(s); }
inline void shutdownSocket(socket_t s) { ::shutdown(s, SHUT_RDWR); }
inline socket_t acceptSocket(socket_t s) { return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC); }
inline socket_t openSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Register handlers on `server` first, then Start().
class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // Without it httplib's answers wait for the client's delayed ACK, 40 ms each.
    server_->set_tcp_nodelay(true);
  }
  ~LocalServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server* operator->() { return server_.get(); }

  void Start(const std::string& scheme = "http") {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    url_ = scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  const std::string& URL() const { return url_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;
};

// Accepts connections one at a time; reads each request's head and body,
// records them, writes `reply(request)` and closes the connection.
class RawServer {
 public:
  using Reply = std::function<std::string(const std::string& request)>;

  explicit RawServer(Reply reply) : reply_(std::move(reply)) {
    fd_ = openSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    addr_ = addr;
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    // Shutting the listening socket down wakes a waiting accept() on Linux;
    // Winsock leaves it waiting, so a connection of our own wakes it there.
    shutdownSocket(fd_);
    wake();
    thread_.join();
    closeSocket(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  const std::string& URL() const { return url_; }
  std::vector<std::string> Requests() {
    std::scoped_lock lock(mu_);
    return requests_;
  }

 private:
  void wake() {
    const socket_t s = openSocket();
    if (s == INVALID_SOCKET) return;
    // Refused where the shutdown already ended the wait; that is fine.
    ::connect(s, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
    closeSocket(s);
  }

  void serve() {
    while (!stopping_) {
      const socket_t c = acceptSocket(fd_);
      if (c == INVALID_SOCKET) return;
      if (stopping_) {
        closeSocket(c);
        return;
      }
      std::string request = readRequest(c);
      {
        std::scoped_lock lock(mu_);
        requests_.push_back(request);
      }
      std::string out = reply_(request);
      for (std::size_t sent = 0; sent < out.size();) {
        const auto n = ::send(c, out.data() + sent, static_cast<int>(out.size() - sent), kSendFlags);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      closeSocket(c);
    }
  }

  static std::string readRequest(socket_t c) {
    std::string data;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || data.size() < want) {
      const auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      auto head_end = data.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        std::size_t body = 0;
        auto cl = data.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) body = std::stoul(data.substr(cl + 16));
        want = head_end + 4 + body;
      }
    }
    return data;
  }

  Reply reply_;
  socket_t fd_ = INVALID_SOCKET;
  sockaddr_in addr_{};
  std::string url_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace testing_util
