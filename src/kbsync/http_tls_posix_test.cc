#include "kbsync/http.h"

#include "testing/local_server.h"
#include "kbsync/test_client.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

// TLS with a certificate the openssl program makes, served by httplib's
// OpenSSL server: the trust store's handling of --ca. POSIX only, for the
// shell and the program it runs.

namespace kbsync {
namespace {

using kbsync_test::get;
using testing_util::LocalServer;
using kbsync_test::newClient;

// A self-signed certificate for 127.0.0.1, made fresh for each run.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = dir_.path() / "cert.pem";
    key_ = dir_.path() / "key.pem";
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the openssl program could not make a certificate";
  }

  testing_util::TempDir dir_;
  std::filesystem::path cert_, key_;
};

TEST_F(TlsTest, ExtraCertificateIsTrusted) {
  LocalServer server(std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
  server->Get("/hello",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.Start("https");

  auto trusting = newClient(cert_.string());
  ASSERT_TRUE(trusting);
  auto ok = get(*trusting, server.URL() + "/hello");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "hi");

  // Without the file the system's roots alone cannot vouch for it.
  auto plain = newClient();
  ASSERT_TRUE(plain);
  auto refused = get(*plain, server.URL() + "/hello");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
}

TEST_F(TlsTest, CertificateFileErrors) {
  auto key_only = NewHTTP(key_.string());
  ASSERT_FALSE(key_only);
  EXPECT_EQ(key_only.error().message, "no certificate in " + key_.string());

  auto text =
      dir_.Write("notes.txt", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  auto broken = NewHTTP(text.string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "no certificate in " + text.string());

  auto missing_path = (dir_.path() / "missing.pem").string();
  auto missing = NewHTTP(missing_path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, base::Code::NotFound);
  EXPECT_EQ(missing.error().message, "open " + missing_path + ": No such file or directory");

  // Certificates among other blocks and text still count.
  auto mixed =
      dir_.Write("mixed.pem", "comment\n" + testing_util::ReadFile(key_) + testing_util::ReadFile(cert_));
  EXPECT_TRUE(NewHTTP(mixed.string()));
}

}  // namespace
}  // namespace kbsync
