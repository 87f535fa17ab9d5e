#pragma once

// A real local gateway for one test, started on a free port with a demo
// collection and key, stopped when the owner ends.

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

struct GatewayOptions {
  std::vector<std::string> faults;  // --fault specs
  std::string cert, key;            // serve HTTPS with these files
  std::string db;                   // a file, so that tests can inspect it; empty: in memory
  std::string listen = "127.0.0.1:0";  // port 0: a free one
};

class LocalGateway {
 public:
  explicit LocalGateway(const GatewayOptions& opts = {});
  bool ok() const { return !address_.empty() && !key_.empty(); }
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }
  const std::string& collection_id() const { return collection_id_; }
  // HOST:PORT it listens on, for a gateway started again in its place.
  const std::string& address() const { return address_; }
  // Kills the server at once (SIGKILL), as a crash or a power cut would.
  void Kill();
  // Runs a gateway command against the same database file.
  Output Command(std::vector<std::string> args) const;

 private:
  GatewayOptions opts_;
  std::unique_ptr<Background> server_;
  std::string address_, url_, key_, collection_id_;
};

// Makes a self-signed certificate for 127.0.0.1 and localhost in `dir`;
// returns false when openssl is missing or fails.
bool MakeCertificate(const std::string& dir, std::string* cert, std::string* key);

}  // namespace e2e
