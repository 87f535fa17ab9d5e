#include "local_gateway.h"

#include <csignal>

namespace e2e {
namespace {

std::string after(const std::string& line, const std::string& prefix) {
  auto at = line.find(prefix);
  return at == std::string::npos ? "" : line.substr(at + prefix.size());
}

}  // namespace

LocalGateway::LocalGateway(const GatewayOptions& opts) : opts_(opts) {
  std::vector<std::string> args = {"serve", "--listen", opts.listen, "--demo"};
  if (!opts.db.empty()) args.insert(args.end(), {"--db", opts.db});
  if (!opts.cert.empty()) args.insert(args.end(), {"--cert", opts.cert, "--key", opts.key});
  for (const auto& f : opts.faults) args.insert(args.end(), {"--fault", f});
  server_ = std::make_unique<Background>(Gateway(), args);
  auto coll = server_->WaitForLine("collection: ");
  auto key = server_->WaitForLine("key: ");
  auto listening = server_->WaitForLine("listening on ");
  if (!coll || !key || !listening) return;
  auto open = coll->find('(');
  collection_id_ = coll->substr(open + 1, coll->size() - open - 2);
  key_ = after(*key, "key: ");
  address_ = after(*listening, "listening on ");
  url_ = (opts.cert.empty() ? "http://" : "https://") + address_;
}

void LocalGateway::Kill() {
  if (!server_) return;
  server_->Signal(SIGKILL);
  server_->Wait();
  server_.reset();
}

Output LocalGateway::Command(std::vector<std::string> args) const {
  if (!opts_.db.empty()) args.insert(args.begin() + 1, {"--db", opts_.db});
  return RunProgram(Gateway(), args);
}

bool MakeCertificate(const std::string& dir, std::string* cert, std::string* key) {
  *cert = dir + "/cert.pem";
  *key = dir + "/key.pem";
  auto o = RunProgram("/usr/bin/openssl",
               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", *key, "-out", *cert});
  return o.exit_code == 0;
}

}  // namespace e2e
