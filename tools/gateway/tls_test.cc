/*
 * Runs the gateway over HTTPS with a certificate made on the spot and looks at it from clients
 * that trust it, do not trust it, or speak plain HTTP. A second test checks that the server
 * refuses to start on unusable certificate files. Both use the fixed collections and keys of
 * MakeWorld.
 */
#include "gateway/test_server.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace gateway::test {
namespace {

// A self-signed certificate for 127.0.0.1, made fresh for the test.
bool makeCertificate(const testing_util::TempDir& dir) {
  // The clients connect by address, so the certificate carries it as an IP subjectAltName. The key
  // is left without a passphrase (-nodes), so that it can be loaded unattended. Any non-zero exit
  // gives false, and the caller then skips the test.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                    (dir.path() / "key.pem").string() + "' -out '" + (dir.path() / "cert.pem").string() +
                    "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(TlsTest, ServesTheApiOverHttpsToClientsTrustingItsCertificate) {
  testing_util::TempDir dir;
  if (!makeCertificate(dir)) GTEST_SKIP() << "the openssl program is not available to make a certificate";
  // Declared before the server, so the store it was given is destroyed after it.
  World w = MakeWorld();
  ServerOptions o;
  o.cert_file = (dir.path() / "cert.pem").string();
  o.key_file = (dir.path() / "key.pem").string();
  auto server = Server::Start(*w.store, o);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_THAT((*server)->Url(), ::testing::StartsWith("https://127.0.0.1:"));

  httplib::SSLClient trusting("127.0.0.1", (*server)->Port());
  // A self-signed certificate is its own root, so the file the server presents also serves as the
  // client's list of authorities.
  trusting.set_ca_cert_path(o.cert_file.c_str());
  trusting.enable_server_certificate_verification(true);
  auto r = trusting.Get("/v1/kb/collections", Auth("k-ann"));
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Body(r)["data"][0]["name"], "notes");

  // A dropped connection works through TLS too.
  (*server)->Faults().Add(*ParseFault("endpoint=collections,close=true"));
  // The fault takes one request: this call fails and the next, from the same client, gets its
  // answer.
  EXPECT_FALSE(trusting.Get("/v1/kb/collections", Auth("k-ann")));
  auto after = trusting.Get("/v1/kb/collections", Auth("k-ann"));
  ASSERT_TRUE(after) << httplib::to_string(after.error());
  EXPECT_EQ(after->status, 200);

  // Without the certificate among its roots a verifying client refuses.
  httplib::SSLClient wary("127.0.0.1", (*server)->Port());
  // The file does not exist, so it adds no root. The trusting client has just succeeded against
  // the same server, which leaves verification as the reason for the failure.
  wary.set_ca_cert_path((dir.path() / "missing.pem").string().c_str());
  wary.enable_server_certificate_verification(true);
  EXPECT_FALSE(wary.Get("/v1/kb/collections", Auth("k-ann")));

  // Plain HTTP to the HTTPS port gets no API answer.
  httplib::Client plain("127.0.0.1", (*server)->Port());
  // Bounds the wait in case neither side says anything more. Both no answer and an error status
  // pass; only a 200 would fail.
  plain.set_read_timeout(5, 0);
  auto p = plain.Get("/v1/kb/collections", Auth("k-ann"));
  EXPECT_TRUE(!p || p->status != 200);
}

TEST(TlsTest, StartFailsOnAnUnusableCertificate) {
  testing_util::TempDir dir;
  World w = MakeWorld();
  struct Case {
    const char* what;
    std::string cert, key;
  };
  const Case cases[] = {
      {"missing files", (dir.path() / "no-cert.pem").string(), (dir.path() / "no-key.pem").string()},
      {"not PEM", dir.Write("cert.pem", "hello").string(), dir.Write("key.pem", "world").string()},
      {"certificate without key", dir.Write("c2.pem", "x").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerOptions o;
    o.cert_file = c.cert;
    o.key_file = c.key;
    auto server = Server::Start(*w.store, o);
    // Failure has to come back as an error from Start, not as a server that runs without TLS.
    EXPECT_FALSE(server);
  }
}

}  // namespace
}  // namespace gateway::test
