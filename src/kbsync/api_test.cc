/*
 * Runs the client against servers on the loopback and checks both the requests it sends and what
 * it makes of the answers. A typical test gives Serve a handler, gets a client pointed at that
 * server from NewClient, makes calls, and then looks at the result and at the recorded requests.
 * Handlers run on the server's threads and often read locals of the test by reference; the tests
 * change those between calls, when no request is under way. Shared themes are the retry rule built
 * on Retry-After, the time limit in Wait, and that the key does not show up in an error message.
 */
#include "kbsync/api.h"

#include "testing/local_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace kbsync {
namespace {

using testing_util::LocalServer;
using testing_util::RawServer;
using namespace std::chrono_literals;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A copy of one request, kept after the server is done with it. Header gives "(none)" for a header
// that was not sent, so a test can tell that from one sent empty.
struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "(none)" : it->second;
  }
};

// A gateway on the loopback that records every request and answers through
// the handler a test gives it.
class ApiTest : public ::testing::Test {
 protected:
  // Takes the handler by value because the server calls it long after Serve has returned.
  void Serve(Handler answer) {
    Handler h = [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the recording alone. It is released before the answer is made, so a slow
        // handler does not hold up SeenRequests or other requests.
        std::scoped_lock lock(mu_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
      }
      answer(req, res);
    };
    // One handler serves every path for each of the four methods, and the routes are in place
    // before the server starts.
    server_->Get(".*", h);
    server_->Put(".*", h);
    server_->Post(".*", h);
    server_->Delete(".*", h);
    server_.Start();
  }

  Client NewClient(std::string project = "") {
    auto http = NewHTTP("");
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. The null fallback below then lets the test fail in the ordinary way
    // instead of reading a missing result.
    EXPECT_TRUE(http);
    Client c;
    c.Base = server_.URL();
    // Tests search error messages for this very text to show that the key did not leak.
    c.Key = "k-secret";
    c.Project = std::move(project);
    c.HTTP = http ? *http : nullptr;
    c.Wait = 10s;
    return c;
  }

  std::vector<Seen> SeenRequests() {
    // Returns a copy made under the lock, so the caller can go through it while the server goes on
    // recording.
    std::scoped_lock lock(mu_);
    return seen_;
  }

  static void Reply(httplib::Response& res, int status, const std::string& body,
                    const std::string& retry_after = "") {
    res.status = status;
    if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
    res.set_content(body, "application/json");
  }

  // Guards seen_, which server threads fill while the test's thread reads it.
  std::mutex mu_;
  std::vector<Seen> seen_;
  base::Context bg_ = base::Context::Background();
  // Destroyed first, so no handler still runs on the members above.
  LocalServer server_;
};

// Answers every endpoint with a minimal success.
void answerAll(const httplib::Request& req, httplib::Response& res) {
  // Later conditions override earlier ones, and "{}" is enough for whatever matches none of them,
  // here the manifest.
  std::string body = "{}";
  if (req.path == "/v1/kb/collections") body = R"({"data":[{"id":"c1"}]})";
  if (req.method == "PUT") body = R"({"changed":true})";
  if (req.method == "DELETE") body = "";
  if (req.path == "/v1/embeddings") body = R"({"data":[{"index":0,"embedding":[1]}]})";
  res.set_content(body, "application/json");
}

TEST_F(ApiTest, EveryRequestCarriesTheHeaders) {
  Serve(answerAll);
  for (std::string project : {"", "proj-7"}) {
    SCOPED_TRACE("project " + project);
    Client c = NewClient(project);
    // The record keeps growing over both rounds, so each round looks only at the five requests
    // added after this count.
    std::size_t before = SeenRequests().size();
    ASSERT_TRUE(c.Collections(bg_));
    ASSERT_TRUE(c.GetManifest(bg_, "c1"));
    ASSERT_TRUE(c.Put(bg_, "c1", "a.txt", "sha256:00", 3, {{"t", {}}}));
    ASSERT_TRUE(c.Delete(bg_, "c1", "a.txt"));
    ASSERT_TRUE(c.Embed(bg_, "m", {"t"}));
    auto seen = SeenRequests();
    ASSERT_EQ(seen.size(), before + 5);
    for (std::size_t i = before; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].method + " " + seen[i].path);
      EXPECT_EQ(seen[i].Header("Authorization"), "Bearer k-secret");
      EXPECT_EQ(seen[i].Header("Content-Type"), "application/json");
      EXPECT_EQ(seen[i].Header("User-Agent"), "tolvo-kb");
      // Without a project the header must be missing altogether, not sent empty.
      EXPECT_EQ(seen[i].Header("X-Tolvo-Project"), project.empty() ? "(none)" : project);
    }
  }
}

TEST_F(ApiTest, TrailingSlashesOfTheBaseAreIgnored) {
  Serve(answerAll);
  for (std::string slashes : {"", "/", "///"}) {
    SCOPED_TRACE(slashes);
    Client c = NewClient();
    c.Base += slashes;
    auto r = c.Collections(bg_);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(SeenRequests().back().path, "/v1/kb/collections");
  }
}

TEST_F(ApiTest, CollectionAndNameArePercentEncoded) {
  // A raw server is needed because httplib shows the path already decoded, which would hide the
  // escaping under test. The announced length of 2 has to match the body "{}".
  RawServer raw([](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  });
  Client c = NewClient();
  c.Base = raw.URL() + "/";
  // The slash and the question mark inside the collection must not end the segment or start a
  // query: "my docs/2024" travels as my%20docs%2F2024. In the delete below, the name is a query
  // value, so its space becomes + while the one in the collection becomes %20.
  ASSERT_TRUE(c.GetManifest(bg_, "my docs/2024?x;y,z"));
  ASSERT_TRUE(c.Delete(bg_, "c 1", "dir x/ä?&=+.txt"));
  auto requests = raw.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(
      requests[0].starts_with("GET /v1/kb/collections/my%20docs%2F2024%3Fx%3By%2Cz/manifest HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_TRUE(requests[1].starts_with(
      "DELETE /v1/kb/collections/c%201/documents?name=dir+x%2F%C3%A4%3F%26%3D%2B.txt HTTP/1.1\r\n"))
      << requests[1];
}

TEST(ErrorMessageTest, Choice) {
  const std::string html = "<html><body>" + std::string(1990, 'x') + "</body></html>";
  // A null want means the body itself is expected back unchanged. The second argument of
  // errorMessage is the fallback, used when the body is blank or too long to show; the limit lies
  // between 499 and 500 bytes. JSON without a usable message is shown as it stands.
  struct Case {
    const char* name;
    std::string body;
    const char* want;
  } cases[] = {
      {"message inside error", R"({"error":{"message":"collection is read-only","code":7}})",
       "collection is read-only"},
      {"keys in any case", R"({"Error":{"MESSAGE":"busy"}})", "busy"},
      {"empty message gives the body", R"({"error":{"message":""}})", R"({"error":{"message":""}})"},
      {"error as text gives the body", R"({"error":"nope"})", R"({"error":"nope"})"},
      {"plain text without its line break", "  busy, try later\n", "busy, try later"},
      {"499 bytes is short enough", std::string(499, 'a'), nullptr},
      {"500 bytes is too long", std::string(500, 'a'), "502 Bad Gateway"},
      {"HTML page", html, "502 Bad Gateway"},
      {"only white space", " \r\n\t", "502 Bad Gateway"},
      {"empty", "", "502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorMessage(c.body, "502 Bad Gateway"), c.want ? std::string(c.want) : c.body);
  }
}

// How each kind of error answer is treated: retried after how long, or
// turned into an error at once.
TEST_F(ApiTest, RetryRule) {
  // A retry takes both a fitting status and a Retry-After header: 503 without the header fails at
  // once, and so does 404 with it. A value that is zero, negative or a date still leads to a
  // retry, after one second.
  struct Case {
    int status;
    const char* retry_after;  // "" sends no header
    bool retried;
    std::chrono::nanoseconds wait;
  } cases[] = {
      {503, "1", true, 1s},  {429, "0", true, 1s},
      {500, "-3", true, 1s}, {502, "Wed, 21 Oct 2015 07:28:00 GMT", true, 1s},
      {503, "", false, {}},  {404, "1", false, {}},
      {400, "1", false, {}}, {409, "1", false, {}},
  };
  // Atomic because the handler reads and changes these on a server thread while the test's thread
  // sets and checks them.
  std::atomic<int> calls{0};
  std::atomic<int> status{0};
  std::string retry_after;
  Serve([&](const httplib::Request&, httplib::Response& res) {
    // Every odd call fails as the case says; the attempt after it succeeds.
    if (calls++ % 2 == 0) {
      Reply(res, status, R"({"error":{"message":"busy"}})", retry_after);
    } else {
      Reply(res, 200, R"({"data":[]})");
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " Retry-After " + c.retry_after);
    // Back to zero for each case, so that the first attempt is again the one that fails.
    calls = 0;
    status = c.status;
    retry_after = c.retry_after;
    std::vector<std::pair<std::string, std::chrono::nanoseconds>> told;
    Client client = NewClient();
    client.Waiting = [&](const std::string& message, std::chrono::nanoseconds wait) {
      told.emplace_back(message, wait);
    };
    auto start = base::Clock::now();
    auto r = client.Collections(bg_);
    auto took = base::Clock::now() - start;
    if (c.retried) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(calls.load(), 2);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].first, "busy");
      EXPECT_EQ(told[0].second, c.wait);
      // Being told of the wait is not enough; the clock shows that the client really waited.
      EXPECT_GE(took, c.wait);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(calls.load(), 1);
      EXPECT_TRUE(told.empty());
      EXPECT_EQ(r.error().code, base::Code::API);
      EXPECT_EQ(r.error().status, c.status);
      EXPECT_EQ(r.error().api_message, "busy");
      // The status is put in front of the message, as in "404: busy", while api_message holds the
      // gateway's words alone.
      EXPECT_EQ(r.error().message, std::to_string(c.status) + ": busy");
    }
  }
}

TEST_F(ApiTest, WaitIsWholeSecondsAndCancellationEndsIt) {
  std::string retry_after;
  Serve([&](const httplib::Request&, httplib::Response& res) { Reply(res, 503, "overloaded", retry_after); });
  // Spaces around the number and a plus sign are accepted. A fraction, or a number too large to
  // hold, falls back to one second. The longest wait, 8s, stays under the 10s that NewClient
  // allows, so it is cancelled and not refused.
  struct Case {
    const char* retry_after;
    std::chrono::nanoseconds want;
  } cases[] = {{"2", 2s}, {" 8 ", 8s}, {"+4", 4s}, {"1.5", 1s}, {"9999999999999999999999", 1s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    retry_after = c.retry_after;
    auto [ctx, cancel] = base::WithCancel(bg_);
    std::mutex mu;
    std::chrono::nanoseconds told{-1};
    std::thread canceller;
    Client client = NewClient();
    // The callback and the thread it starts each hold their own copy of cancel.
    client.Waiting = [&, cancel = cancel](const std::string& message, std::chrono::nanoseconds wait) {
      EXPECT_EQ(message, "overloaded");
      std::scoped_lock lock(mu);
      told = wait;
      // Cancel from elsewhere once the wait has begun.
      canceller = std::thread([cancel] {
        std::this_thread::sleep_for(50ms);
        cancel();
      });
    };
    auto start = base::Clock::now();
    auto r = client.Collections(ctx);
    auto took = base::Clock::now() - start;
    // Joined before the first ASSERT, which may leave the loop body: destroying a thread that is
    // still joinable ends the program. The check covers the case where Waiting was not called and
    // no thread exists.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Canceled) << r.error().message;
    EXPECT_EQ(r.error().message, "context canceled");
    EXPECT_EQ(told, c.want);
    // With a wait of 1s, a slow machine could use up the difference, so only the longer waits are
    // timed.
    if (c.want >= 2s) {
      EXPECT_LT(took, c.want);  // the wait did not run out
    }
  }
}

TEST_F(ApiTest, WaitsBeyondTheDeadlineFailAtOnce) {
  // "Retry-After: 999999999" made collections wait 277,777 hours in silence.
  std::string retry_after;
  std::atomic<int> calls{0};
  Serve([&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    Reply(res, 503, "", retry_after);
  });
  // A budget of 0s stands for the default, which the 14m59s left shows to be fifteen minutes.
  // 999999999 seconds are 277777h46m39s; the next value would overflow as nanoseconds and is held
  // at 1000000000 seconds, hence 46m40s. What is left is cut to whole seconds: just under 10s
  // reads as 9s, and the half second left of 1500ms after one wait reads as 0s.
  struct Case {
    const char* retry_after;
    std::chrono::nanoseconds budget;  // Client::Wait
    int calls;                        // attempts made, all but the last followed by a wait
    const char* asked;                // the wait and what was left, as the message names them
  } cases[] = {
      {"999999999", 0s, 1, "277777h46m39s, longer than the 14m59s"},
      {"9000000000000000000", 0s, 1, "277777h46m40s, longer than the 14m59s"},
      {" 30 ", 10s, 1, "30s, longer than the 9s"},
      // The first wait fits; the second would end half a second too late.
      {"1", 1500ms, 2, "1s, longer than the 0s"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.retry_after);
    retry_after = k.retry_after;
    calls = 0;
    Client c = NewClient();
    c.Wait = k.budget;
    int waits = 0;
    c.Waiting = [&](const std::string& message, std::chrono::nanoseconds) {
      // The answer has no body, so the status line serves as the message.
      EXPECT_EQ(message, "503 Service Unavailable");
      ++waits;
    };
    auto start = base::Clock::now();
    auto r = c.Collections(bg_);
    auto took = base::Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::API);
    EXPECT_EQ(r.error().status, 503);
    EXPECT_EQ(r.error().api_message, "503 Service Unavailable");
    EXPECT_EQ(r.error().message, std::string("503: 503 Service Unavailable (the gateway asked to wait ") +
                                     k.asked + " left to retry)");
    EXPECT_EQ(calls.load(), k.calls);
    // The wait that is refused is not announced, so there is one call of Waiting fewer than there
    // are attempts.
    EXPECT_EQ(waits, k.calls - 1);
    // Refusing must not cost the wait itself: one attempt stays under 1s, and two attempts with a
    // wait of 1s between them stay under 2s.
    EXPECT_LT(took, std::chrono::seconds(k.calls));
  }
}

TEST_F(ApiTest, PutSendsTheSameBodyOnEveryAttempt) {
  std::atomic<int> calls{0};
  Serve([&](const httplib::Request&, httplib::Response& res) {
    // The 429 comes with "Retry-After: 0", which brings a second attempt after one second.
    if (calls++ == 0) {
      Reply(res, 429, "slow down", "0");
    } else {
      Reply(res, 200, R"({"changed": false})");
    }
  });
  Client c = NewClient();
  std::vector<ChunkOut> chunks = {{"# Title › body", {0.25f, -1.5f}}, {"no vector", {}}};
  auto r = c.Put(bg_, "c/1", "docs/a b.md", "sha256:ab", 42, chunks);
  ASSERT_TRUE(r) << r.error().message;
  // A success that reports no change: the result holds a value, and that value is false.
  EXPECT_FALSE(*r);
  auto seen = SeenRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/v1/kb/collections/c/1/documents");  // httplib shows the path decoded
  EXPECT_EQ(seen[0].body, seen[1].body);
  // Compared as parsed JSON, so the order of the keys does not matter. 0.25 and -1.5 are exact in
  // binary and survive the trip from float to text and back.
  auto j = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(j, nlohmann::json::parse(R"({"name":"docs/a b.md","digest":"sha256:ab","bytes":42,
      "chunks":[{"text":"# Title › body","embedding":[0.25,-1.5]},{"text":"no vector"}]})"));
}

TEST_F(ApiTest, ErrorAnswersBecomeAPIErrors) {
  const std::string html = "<!doctype html><html><body>" + std::string(2000, '.') + "</body></html>";
  std::string body;
  int status = 0;
  Serve([&](const httplib::Request&, httplib::Response& res) { Reply(res, status, body); });
  // The 301 is reported as an error and not followed. None of these answers has a Retry-After, so
  // even the 5xx ones fail on the first attempt.
  struct Case {
    int status;
    std::string body;
    const char* want;
  } cases[] = {
      {502, html, "502: 502 Bad Gateway"},
      {401, R"({"error":{"message":"invalid key"}})", "401: invalid key"},
      {301, "moved", "301: moved"},
      {500, "", "500: 500 Internal Server Error"},
  };
  Client c = NewClient();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    status = k.status;
    body = k.body;
    auto r = c.GetManifest(bg_, "c1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::API);
    EXPECT_EQ(r.error().status, k.status);
    EXPECT_EQ(r.error().message, k.want);
    EXPECT_EQ(r.error().message.find("k-secret"), std::string::npos);
  }
}

TEST_F(ApiTest, AnswersThatEchoTheKeyShowItAsAMark) {
  // A gateway that echoed the request showed "Authorization: Bearer KEY" on
  // the terminal and in the ledger.
  struct Case {
    const char* what;
    int status;
    std::string body;        // "KEY" stands for the Authorization header sent
    const char* retry_after; // "" sends none
    const char* want;        // how the error's message begins, if checked
  } cases[] = {
      {"plain text", 401, "denied: Authorization: KEY", "", "401: denied: Authorization: Bearer [key]"},
      {"JSON message", 500, R"({"error":{"message":"saw KEY twice: KEY"}})", "",
       "500: saw Bearer [key] twice: Bearer [key]"},
      {"waited for, then refused", 503, "busy for KEY", "1", "503: busy for Bearer [key]"},
      // The JSON reader quotes the unfinished text it read.
      {"success that is not the record", 200, R"({"data": "KEY)", "", nullptr},
  };
  // Points at the current case, so the one handler can answer for all of them; it is set before
  // the calls that need it.
  const Case* now = nullptr;
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    std::string body = now->body;
    // Searches from the start after each replacement. This ends because the header's value,
    // "Bearer k-secret", does not itself contain "KEY" in capitals.
    for (auto at = body.find("KEY"); at != std::string::npos; at = body.find("KEY"))
      body.replace(at, 3, req.get_header_value("Authorization"));
    Reply(res, now->status, body, now->retry_after);
  });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    now = &k;
    std::vector<std::string> told;
    Client c = NewClient();
    // Room for one wait of 1s and no second one, so the 503 case goes through both the Waiting
    // callback and the final error.
    c.Wait = 1500ms;
    c.Waiting = [&](const std::string& message, std::chrono::nanoseconds) { told.push_back(message); };
    auto listed = c.Collections(bg_);
    // Put is run beside Collections because it sends a body and decodes another kind of answer;
    // both must mask the key.
    auto put = c.Put(bg_, "c1", "a.txt", "sha256:0", 1, {{"text", {}}});
    ASSERT_FALSE(listed);
    ASSERT_FALSE(put);
    for (const base::Error& e : {listed.error(), put.error()}) {
      if (k.want) {
        EXPECT_TRUE(e.message.starts_with(k.want)) << e.message;
      } else {
        EXPECT_NE(e.message.find("[key]"), std::string::npos) << e.message;
      }
      EXPECT_EQ(e.message.find("k-secret"), std::string::npos) << e.message;
      EXPECT_EQ(e.api_message.find("k-secret"), std::string::npos) << e.api_message;
    }
    for (const auto& m : told) EXPECT_EQ(m, "busy for Bearer [key]");
    // A callback is expected just when the case sends Retry-After: the first character of an empty
    // string is its terminating zero.
    EXPECT_EQ(told.empty(), k.retry_after[0] == 0);
  }
}

TEST_F(ApiTest, SuccessAnswersThatAreNotTheRecordFail) {
  std::string body;
  Serve([&](const httplib::Request&, httplib::Response& res) { Reply(res, 200, body); });
  Client c = NewClient();
  // The status is 200 each time, so the failure comes from decoding and carries Code::Other
  // instead of Code::API. An empty body is no valid manifest either.
  for (std::string b : {"<html>maintenance</html>", "{\"collection\": ", "", "{\"documents\": 5}"}) {
    SCOPED_TRACE(b);
    body = b;
    auto r = c.GetManifest(bg_, "c1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Other);
    EXPECT_TRUE(r.error().message.starts_with("decoding the answer: ")) << r.error().message;
  }
}

TEST_F(ApiTest, DeleteOfAMissingDocumentSucceeds) {
  int status = 0;
  std::string body;
  Serve([&](const httplib::Request&, httplib::Response& res) { Reply(res, status, body); });
  // Only a 404 whose message speaks of the document counts as already deleted. A missing
  // collection also answers 404 but must stay an error, or a wrong collection id would look like a
  // successful delete. The same words with 410 or 500 do not count.
  struct Case {
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {200, "", true},
      {204, "", true},
      {404, R"({"error":{"message":"no document named a.txt"}})", true},
      {404, "no document\n", true},
      {404, R"({"error":{"message":"no collection c1"}})", false},
      {404, "", false},  // the message is then "404 Not Found"
      {410, "no document", false},
      {500, "no document", false},
  };
  Client c = NewClient();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body);
    status = k.status;
    body = k.body;
    auto r = c.Delete(bg_, "c1", "a.txt");
    EXPECT_EQ(bool(r), k.ok) << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_EQ(r.error().status, k.status);
    }
  }
}

// The test gateway embeds text "tN" as the vector {N} and answers each batch
// in reverse order.
void reverseEmbedder(const httplib::Request& req, httplib::Response& res) {
  auto in = nlohmann::json::parse(req.body);
  nlohmann::json data = nlohmann::json::array();
  const auto& input = in["input"];
  // Counts down with an unsigned index: the test comes before the decrement, so the body runs for
  // index 0 and then stops, and an empty input skips it.
  for (std::size_t i = input.size(); i-- > 0;) {
    float n = std::stof(input[i].get<std::string>().substr(1));
    // The index counts within this batch and not over all texts, so the client has to add the
    // batch's offset itself.
    data.push_back({{"index", i}, {"embedding", {n}}});
  }
  res.set_content(nlohmann::json{{"data", data}}.dump(), "application/json");
}

TEST_F(ApiTest, EmbedBatchesAndOrders) {
  Serve(reverseEmbedder);
  Client c = NewClient();
  std::vector<std::string> texts;
  // Seventy texts make batches of 32, 32 and 6. "t40" is number 8 of the second batch and comes
  // back in reverse order, yet its vector {40} has to land at place 40.
  for (int i = 0; i < 70; ++i) texts.push_back("t" + std::to_string(i));
  auto r = c.Embed(bg_, "e5-small", texts);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 70u);
  for (int i = 0; i < 70; ++i) EXPECT_EQ((*r)[i], std::vector<float>{float(i)}) << i;

  auto seen = SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, "/v1/embeddings");
    auto body = nlohmann::json::parse(s.body);
    EXPECT_EQ(body["model"], "e5-small");
    EXPECT_EQ(body["encoding_format"], "float");
    sizes.push_back(body["input"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 6}));

  auto none = c.Embed(bg_, "e5-small", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Still three requests: an empty list of texts is answered without asking the gateway.
  EXPECT_EQ(SeenRequests().size(), 3u);
}

TEST_F(ApiTest, EmbedAnswersThatDoNotFitTheBatch) {
  std::string answer;
  Serve([&](const httplib::Request&, httplib::Response& res) { Reply(res, 200, answer); });
  Client c = NewClient();
  // The number of items is checked against the two texts sent, and each index has to be 0 or 1.
  // Two items with index 0 pass both checks: the later vector stays and the other text gets an
  // empty one.
  struct Case {
    const char* answer;
    const char* error;  // nullptr: succeeds with `vectors`
    std::vector<std::vector<float>> vectors;
  } cases[] = {
      {R"({"data":[{"index":0,"embedding":[1]}]})", "the gateway embedded 1 of 2 texts", {}},
      {R"({"data":[{"index":0},{"index":1},{"index":2}]})", "the gateway embedded 3 of 2 texts", {}},
      {R"({"data":[{"index":0,"embedding":[1]},{"index":-1,"embedding":[2]}]})",
       "an embedding came back with index -1",
       {}},
      {R"({"data":[{"index":2,"embedding":[1]},{"index":0,"embedding":[2]}]})",
       "an embedding came back with index 2",
       {}},
      {R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]}]})", nullptr, {{2}, {}}},
      {R"({"data":[{"index":1,"embedding":[1,2]},{"index":0,"embedding":[3,4]}]})",
       nullptr,
       {{3, 4}, {1, 2}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    answer = k.answer;
    auto r = c.Embed(bg_, "m", {"a", "b"});
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, k.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, k.vectors);
    }
  }
}

TEST_F(ApiTest, EmbedStopsAtTheFirstFailedBatch) {
  std::atomic<int> calls{0};
  Serve([&](const httplib::Request& req, httplib::Response& res) {
    // Fails the second batch. A 400 is not retried, so the count of 2 at the end shows that the
    // third batch was not sent and that no partial result is returned.
    if (calls++ == 1) return Reply(res, 400, R"({"error":{"message":"input too long"}})");
    reverseEmbedder(req, res);
  });
  Client c = NewClient();
  std::vector<std::string> texts(70, "t1");
  auto r = c.Embed(bg_, "m", texts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "400: input too long");
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ApiTest, OversizedAnswerIsCutOffAndFailsToDecode) {
  // Eight times the 256 MiB at which the client stops, so an answer read to its end could not be
  // mistaken for one cut off.
  constexpr std::size_t kServed = std::size_t{2} << 30;  // 2 GiB announced
  std::atomic<std::size_t> provided{0};
  // A slow client (a sanitizer build) may pause longer than the server's
  // usual write time-out while it copies what it got; the server must not
  // give up first, or the client never reaches its own limit.
  server_->set_write_timeout(std::chrono::seconds(120));
  Serve([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kServed, "application/json",
                             [&](size_t, size_t length, httplib::DataSink& sink) {
                               // One block of 1 MiB is made once and sent again and again, so the
                               // server need not hold the 2 GiB it announces.
                               static const std::string block(1 << 20, 'x');
                               std::size_t n = std::min(length, block.size());
                               provided += n;
                               // The write fails once the client has gone, and passing that on
                               // makes the server stop calling the provider.
                               return sink.write(block.data(), n);
                             });
  });
  Client c = NewClient();
  auto r = c.Collections(bg_);
  ASSERT_FALSE(r);
  // The run of x would not decode at any length, so the check is on the prefix that names the cut:
  // 268435456 bytes are 256 MiB.
  EXPECT_TRUE(
      r.error().message.starts_with("the answer was cut off at 268435456 bytes: decoding the answer: "))
      << r.error().message;
  // The rest was never sent: the server stopped soon after the client did
  // (socket buffers hold a few MiB at the most).
  EXPECT_LT(provided.load(), kMaxAnswerBytes + (64u << 20));
}

TEST(ApiClientTest, BrokenSettingsFailWithoutCrashOrKey) {
  auto http = NewHTTP("");
  ASSERT_TRUE(http);
  // The first base lacks the closing bracket of its IPv6 address. The line break in the key would
  // start a header of its own, so the value is refused, and the error names the header but not its
  // value. A null transport has to give an error too, not a crash.
  struct Case {
    const char* name;
    Client client;
    const char* want_in_message;
  } cases[] = {
      {"malformed base", Client{"http://[::1", "k-secret", "", *http, {}, {}}, "invalid URL"},
      {"base without scheme", Client{"gateway.example", "k-secret", "", *http, {}, {}}, "invalid URL"},
      {"key with a line break", Client{"http://127.0.0.1:1", "k-secret\r\nX: y", "", *http, {}, {}},
       "invalid value for the header Authorization"},
      {"no transport", Client{"http://127.0.0.1:1", "k-secret", "", nullptr, {}, {}}, "no HTTP transport"},
      {"nothing listening", Client{"http://127.0.0.1:1", "k-secret", "", *http, {}, {}},
       "GET http://127.0.0.1:1/v1/kb/collections: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.client.Collections(base::Context::Background());
    ASSERT_FALSE(r);
    // Looks for the text anywhere in the message, as what surrounds it can depend on the system,
    // such as the reason a connection was refused.
    EXPECT_NE(r.error().message.find(c.want_in_message), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("k-secret"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace kbsync
