#pragma once

// The gateway's HTTP(S) server: the knowledge-base and embeddings API over a
// Store, with fault injection for tests. Start binds and begins serving on
// its own threads; the Server object stops and joins them when destroyed.

#include "base/error.h"
#include "gateway/faults.h"
#include "gateway/store.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gateway {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Both given: serve HTTPS with this PEM certificate (chain) and key.
  std::string cert_file;
  std::string key_file;
  // Empty: the /admin endpoints answer 404.
  std::string admin_token;
  std::vector<Fault> faults;
  // Each connection a client keeps open holds one of them between its
  // requests: as many as a sync keeps requests under way.
  int threads = 64;
  // Called after each answer with one line: method, path, status. Keys and
  // bodies never appear in it.
  std::function<void(const std::string&)> log;
  std::size_t max_body_bytes = std::size_t{256} << 20;
};

class Server {
 public:
  // `store` must outlive the server.
  static base::Result<std::unique_ptr<Server>> Start(Store& store, ServerOptions opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  // "http://HOST:PORT" or "https://HOST:PORT".
  std::string Url() const;
  FaultPlan& Faults();
  // Stops serving: delayed answers end at once, requests under way finish.
  // Safe to call from any thread, more than once.
  void Stop();
  // Blocks until the server stops.
  void Wait();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "HOST:PORT" or "[V6]:PORT" split into its parts.
base::Status ParseListen(std::string_view listen, std::string& host, int& port);

}  // namespace gateway
