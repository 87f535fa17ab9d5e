#pragma once

// Clients of the tests' local servers (testing/local_server.h,
// testing/fake_gateway.h), made the way the tool makes its own.

#include "base/context.h"
#include "kbsync/api.h"
#include "kbsync/http.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kbsync_test {

// A client of the tests' servers, trusting `ca` besides the system's roots;
// null, with a failed expectation, when it cannot be made.
inline std::shared_ptr<kbsync::HttpClient> newClient(const std::string& ca = "") {
  auto c = kbsync::NewHTTP(ca);
  EXPECT_TRUE(c) << c.error().message;
  return c ? *c : nullptr;
}

inline base::Result<kbsync::HttpResponse> get(const kbsync::HttpClient& c, const std::string& url,
                                              const base::Context& ctx = base::Context::Background()) {
  return c.Send(ctx, "GET", url, {}, "");
}

// The gateway client of the tool for the gateway at `base`, with the key "k".
inline kbsync::Client clientFor(const std::string& base) {
  kbsync::Client c;
  c.Base = base;
  c.Key = "k";
  c.HTTP = newClient();
  return c;
}

}  // namespace kbsync_test
