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

namespace kbsync {
namespace {

using kbsync_test::get;
using testing_util::LocalServer;
using kbsync_test::newClient;
using testing_util::RawServer;
using namespace std::chrono_literals;

TEST(HttpTest, RedactURLHidesTheUserInformation) {
  struct Case {
    const char* in;
    const char* redacted;
    const char* stripped;
  } cases[] = {
      {"https://user:secret@gw.example/v1?x=1", "https://xxxxx@gw.example/v1?x=1", "https://gw.example/v1?x=1"},
      {"https://user:pa%2Fss@gw.example:8443/", "https://xxxxx@gw.example:8443/", "https://gw.example:8443/"},
      {"https://tkb_token@gw.example", "https://xxxxx@gw.example", "https://gw.example"},  // a token as user
      {"https://u:p@q@gw.example/x", "https://xxxxx@gw.example/x", "https://gw.example/x"},  // the last "@" ends it
      // An unescaped "/" in the password: the address does not parse.
      {"https://user:pa/ss@gw.example/x", "https://xxxxx@gw.example/x", "https://gw.example/x"},
      {"https://gw.example/a@b:c", "https://gw.example/a@b:c", "https://gw.example/a@b:c"},  // "@" in the path
      {"https://gw.example?to=a@b", "https://gw.example?to=a@b", "https://gw.example?to=a@b"},
      {"user:secret@gw.example/v1", "xxxxx@gw.example/v1", "gw.example/v1"},  // no scheme
      {"https://gw.example//", "https://gw.example//", "https://gw.example//"},
      {"not a url", "not a url", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURL(c.in), c.redacted);
    EXPECT_EQ(StripUserInfo(c.in), c.stripped);
  }
}

TEST(HttpTest, NoMessageShowsCredentials) {
  // Symptom: a token given as the user name of the gateway's address, or a
  // password in an address that did not parse, was printed in errors.
  auto client = newClient();
  ASSERT_TRUE(client);
  struct Case {
    std::string url;
    std::string want_in_message;
  } cases[] = {
      // Port 1 on the loopback refuses at once.
      {"http://user:hunter2@127.0.0.1:1/v1/kb/collections", "GET http://xxxxx@127.0.0.1:1/v1/kb/collections: "},
      {"http://tkb_hunter2@127.0.0.1:1/v1", "GET http://xxxxx@127.0.0.1:1/v1: "},
      {"http://user:pa%2Fhunter2@127.0.0.1:1/v1", "GET http://xxxxx@127.0.0.1:1/v1: "},
      // An unescaped "/" in the password: the address does not parse.
      {"http://user:pa/hunter2@127.0.0.1:1/v1", "GET http://xxxxx@127.0.0.1:1/v1: invalid URL"},
      {"http://user:hunter2@127.0.0.1:99999/v1", "GET http://xxxxx@127.0.0.1:99999/v1: invalid URL"},
      {"ftp://user:hunter2@127.0.0.1/", "GET ftp://xxxxx@127.0.0.1/: unsupported protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = get(*client, c.url);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.want_in_message), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
  }

  // curl's own words may quote the proxy's address from the environment.
  testing_util::SetEnv("http_proxy", "bogus://puser:phunter2@127.0.0.1:1");
  auto r = get(*client, "http://127.0.0.1:1/v1");
  testing_util::UnsetEnv("http_proxy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
}

TEST(HttpTest, RequestsThatCannotBeBuiltFailClearly) {
  auto client = newClient();
  ASSERT_TRUE(client);
  struct Case {
    const char* url;
    const char* want_in_message;
  } cases[] = {
      {"http://[::1", "invalid URL"},
      {"ftp://127.0.0.1/", "unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
      {"gateway.example/v1", "invalid URL"},  // no scheme
      {"", "invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = get(*client, c.url);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.want_in_message), std::string::npos) << r.error().message;
  }
}

TEST(HttpTest, HeaderWithLineBreakIsRefusedWithoutQuotingTheValue) {
  auto client = newClient();
  ASSERT_TRUE(client);
  for (const std::string& value :
       std::vector<std::string>{"key\r\nX-Injected: 1", std::string("key\0x", 5), "key\n"}) {
    auto r = client->Send(base::Context::Background(), "GET", "http://127.0.0.1:1/",
                          {{"Authorization", value}}, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("key"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("Authorization"), std::string::npos) << r.error().message;
  }
}

// What a server that misbehaves at the HTTP level makes of one exchange.
TEST(HttpTest, RawAnswers) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int status;
    const char* reason;
    const char* retry_after;
  } cases[] = {
      {"connection closed without an answer", "", false, 0, "", ""},
      {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 0, "", ""},
      {"not HTTP at all", "garbage\r\n\r\n", false, 0, "", ""},
      {"no reason phrase", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", true, 503, "Service Unavailable", ""},
      {"own reason phrase, padded header",
       "HTTP/1.1 503 Busy Now\r\nretry-after:  2 \r\nContent-Length: 0\r\n\r\n", true, 503, "Busy Now", "2"},
      {"redirect is not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", true, 302, "Found",
       ""},
      {"interim answer before the real one",
       "HTTP/1.1 100 Continue\r\nRetry-After: 9\r\n\r\nHTTP/1.1 429 Slow Down\r\nContent-Length: 2\r\n\r\nno",
       true, 429, "Slow Down", ""},
  };
  auto client = newClient();
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return c.reply; });
    auto r = get(*client, server.URL() + "/x");
    ASSERT_EQ(bool(r), c.ok) << (r ? r->StatusText() : r.error().message);
    if (!r) {
      EXPECT_TRUE(r.error().message.starts_with("GET " + server.URL() + "/x: ")) << r.error().message;
      continue;
    }
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->reason, c.reason);
    EXPECT_EQ(r->Header("Retry-After"), c.retry_after);
  }
}

TEST(HttpTest, SendsMethodHeadersAndBodyAsGiven) {
  RawServer server([](const std::string&) { return "HTTP/1.1 204 No Content\r\n\r\n"; });
  auto client = newClient();
  ASSERT_TRUE(client);
  struct Case {
    const char* method;
    std::string body;
    const char* want_length;  // the Content-Length line, or "" for none
    bool null_body = false;   // an empty view whose data() is null
  } cases[] = {
      {"PUT", R"({"a":1})", "Content-Length: 7"},
      {"POST", "", "Content-Length: 0"},
      {"PUT", "", "Content-Length: 0", true},
      {"DELETE", "", ""},
      {"GET", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::string_view body = c.null_body ? std::string_view() : std::string_view(c.body);
    auto r = client->Send(base::Context::Background(), c.method, server.URL() + "/p?q=1", {{"X-One", "v 1"}},
                          body);
    ASSERT_TRUE(r) << r.error().message;
    std::string req = server.Requests().back();
    EXPECT_TRUE(req.starts_with(std::string(c.method) + " /p?q=1 HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nX-One: v 1\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("Expect:"), std::string::npos) << req;
    if (*c.want_length) {
      EXPECT_NE(req.find(c.want_length), std::string::npos) << req;
    } else {
      EXPECT_EQ(req.find("Content-Length"), std::string::npos) << req;
    }
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + c.body)) << req;
  }
}

// A handler that holds its answer until the test lets it go.
class Stall {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, 20s, [&] { return released_; });
  }
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return entered_ > 0; });
  }
  void Release() {
    std::scoped_lock lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

TEST(HttpTest, CancelAndDeadlineAbortAnExchangeInFlight) {
  Stall stall;
  LocalServer server;
  server->Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    stall.Wait();
    res.set_content("late", "text/plain");
  });
  server.Start();
  auto client = newClient();
  ASSERT_TRUE(client);

  {
    SCOPED_TRACE("cancel");
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::thread canceller([&, cancel = cancel] {
      stall.WaitEntered();
      cancel();
    });
    auto start = base::Clock::now();
    auto r = get(*client, server.URL() + "/stall", ctx);
    auto took = base::Clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Canceled) << r.error().message;
    // The server would hold the answer for 20 s; only the wake-up ends this early.
    EXPECT_LT(took, 5s);
  }
  {
    SCOPED_TRACE("deadline");
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 300ms);
    auto start = base::Clock::now();
    auto r = get(*client, server.URL() + "/stall", ctx);
    auto took = base::Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Deadline) << r.error().message;
    EXPECT_LT(took, 5s);
    cancel();
  }
  {
    SCOPED_TRACE("cancelled before the start");
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    auto r = get(*client, server.URL() + "/stall", ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Canceled);
  }
  stall.Release();
}

TEST(HttpTest, ConnectionsAreReusedAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::mutex mu;
  std::set<int> remote_ports;
  LocalServer server;
  server->set_keep_alive_max_count(1000);
  server->Get("/ping", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::scoped_lock lock(mu);
      remote_ports.insert(req.remote_port);
    }
    res.set_content("pong", "text/plain");
  });
  server.Start();
  auto client = newClient();
  ASSERT_TRUE(client);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = get(*client, server.URL() + "/ping");
        if (!r || r->body != "pong") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::scoped_lock lock(mu);
  std::cout << "[ measure  ] " << kThreads * kPerThread << " requests from " << kThreads << " threads used "
            << remote_ports.size() << " connections\n";
  RecordProperty("connections", static_cast<int>(remote_ports.size()));
  EXPECT_LE(remote_ports.size(), 8u);
}

}  // namespace
}  // namespace kbsync
