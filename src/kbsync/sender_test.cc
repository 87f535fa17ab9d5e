/*
 * Runs a real Sender against a local HTTP server that acts as the gateway, and checks what reached
 * the server and how each document ended. EmbeddingGateway records the requests, Outcomes collects
 * the calls of Done, and MemoryCache plays the cache. The tests build the sender in an inner block
 * after these helpers: its destructor flushes and joins the threads, so by the closing brace every
 * document has ended and the records can be compared without waiting.
 */
#include "kbsync/sender.h"

#include "testing/local_server.h"
#include "kbsync/test_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kbsync {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A gateway that embeds each text as {its length, its position in the
// request} and records every embeddings request and every put.
class EmbeddingGateway {
 public:
  EmbeddingGateway() {
    server_->Post("/v1/embeddings", [this](const httplib::Request& req, httplib::Response& res) {
      const auto j = nlohmann::json::parse(req.body);
      std::vector<std::string> texts = j["input"];
      {
        std::scoped_lock lock(mu_);
        // Recorded before the failure is decided, so batchSizes() counts failed requests too.
        batches_.push_back(texts);
        if (!fail_with_.empty() && std::ranges::find(texts, fail_with_) != texts.end()) {
          res.status = 400;
          res.set_content(R"({"error":{"message":"model overloaded"}})", "application/json");
          return;
        }
      }
      nlohmann::json data = nlohmann::json::array();
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // The first number tells the text by its length, the second its place in the request:
        // "ccc" sent third gives {3, 2}.
        data.push_back({{"index", i}, {"embedding", {static_cast<float>(texts[i].size()), static_cast<float>(i)}}});
      }
      res.set_content(nlohmann::json{{"data", data}}.dump(), "application/json");
    });
    server_->Put("/v1/kb/collections/c1/documents", [this](const httplib::Request& req, httplib::Response& res) {
      const int now = ++puts_under_way_;
      {
        std::scoped_lock lock(mu_);
        most_puts_at_once_ = std::max(most_puts_at_once_, now);
      }
      std::this_thread::sleep_for(put_delay_);
      const auto j = nlohmann::json::parse(req.body);
      {
        std::scoped_lock lock(mu_);
        // Chunks are added to what the name already has, so a document put twice would show twice
        // its chunks.
        auto& chunks = puts_[j["name"]];
        for (const auto& c : j["chunks"]) {
          chunks.push_back(c.contains("embedding") ? c["embedding"].get<std::vector<float>>() : std::vector<float>{});
        }
      }
      // Lowered before the answer goes out: the sender frees a document's room only after the
      // answer, so a put that waited for that room cannot arrive while this one still counts.
      --puts_under_way_;
      res.set_content(R"({"changed":true})", "application/json");
    });
    server_.Start();
    client_.Base = server_.URL();
    client_.Key = "k";
    client_.HTTP = kbsync_test::newClient();
  }

  const Client& client() const { return client_; }
  // Embedding requests carrying `text` fail with a 400.
  void failBatchesWith(std::string text) {
    std::scoped_lock lock(mu_);
    fail_with_ = std::move(text);
  }
  // Not guarded by the mutex: call it before the first put can arrive.
  void slowPuts(std::chrono::milliseconds d) { put_delay_ = d; }
  std::vector<std::size_t> batchSizes() {
    std::scoped_lock lock(mu_);
    std::vector<std::size_t> out;
    for (const auto& b : batches_) out.push_back(b.size());
    return out;
  }
  std::map<std::string, std::vector<std::vector<float>>> puts() {
    std::scoped_lock lock(mu_);
    return puts_;
  }
  int mostPutsAtOnce() {
    std::scoped_lock lock(mu_);
    return most_puts_at_once_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> batches_;
  std::map<std::string, std::vector<std::vector<float>>> puts_;
  std::string fail_with_;
  int most_puts_at_once_ = 0;
  std::atomic<int> puts_under_way_{0};
  std::chrono::milliseconds put_delay_{0};
  // After the members its handlers use, so that it stops before they go.
  testing_util::LocalServer server_;
  // Last, so that its connections close first and the server need not wait
  // out their keep-alive.
  Client client_;
};

// Two dimensions match the vectors EmbeddingGateway gives; another count makes the sender refuse
// them.
Collection collection(int dims = 2) {
  Collection c;
  c.ID = "c1";
  c.Name = "demo";
  c.EmbedModel = "m";
  c.Dims = dims;
  c.Writable = true;
  return c;
}

// Each document's end, as "sent" or its error's message.
class Outcomes {
 public:
  // Done keeps `this`, so the Outcomes must outlive the sender. Each end is appended rather than
  // overwritten, so a second Done for one document would show as a second entry.
  Outgoing doc(std::string name, std::vector<std::string> texts, std::int64_t weight = 1) {
    return Outgoing{.Name = name,
                    .Digest = "d",
                    .Bytes = 1,
                    .Texts = std::move(texts),
                    .Weight = weight,
                    .Done = [this, name](base::Result<bool> changed) {
                      std::scoped_lock lock(mu_);
                      ends_[name].push_back(changed ? "sent" : changed.error().message);
                    }};
  }
  std::map<std::string, std::vector<std::string>> ends() {
    std::scoped_lock lock(mu_);
    return ends_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> ends_;
};

// Text i is the stem followed by i plus signs, so no two have the same length: texts(3, "m") gives
// "m", "m+" and "m++", whose vectors begin with 1, 2 and 3.
std::vector<std::string> texts(std::size_t n, const std::string& stem) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(stem + std::string(i, '+'));
  return out;
}

std::unique_ptr<Sender> start(const base::Context& ctx, const Client& c, const Collection& coll, bool embed,
                              SenderOptions options) {
  auto s = Sender::Start(ctx, c, coll, embed, options);
  EXPECT_TRUE(s) << s.error().message;
  return s ? std::move(*s) : nullptr;
}

TEST(SenderTest, GathersTheChunksOfManyDocumentsIntoFullBatches) {
  EmbeddingGateway gw;
  Outcomes outcomes;
  {
    // With a linger of 30 seconds the last batch is meant to go by Flush, not because its time ran
    // out.
    auto sender = start(base::Context::Background(), gw.client(), collection(), true,
                  {.Requests = 8, .Linger = std::chrono::seconds(30)});
    for (int i = 0; i < 30; ++i) sender->Submit(outcomes.doc("one-" + std::to_string(i), {"x" + std::to_string(i)}));
    // The first 2 of these 40 texts fill the batch the 30 single ones began, the next 32 make the
    // second, and 6 stay open.
    sender->Submit(outcomes.doc("many", texts(40, "m")));
    sender->Flush();
  }
  // 70 texts: two full batches without waiting, and the rest when the run
  // ends, never a batch per document.
  EXPECT_THAT(gw.batchSizes(), UnorderedElementsAre(32, 32, 6));
  const auto puts = gw.puts();
  ASSERT_EQ(puts.size(), 31u);
  // Every chunk carries its own text's vector, whichever batch it rode in.
  const auto many = puts.at("many");
  ASSERT_EQ(many.size(), 40u);
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i][0], 1.0F + static_cast<float>(i)) << i;
  EXPECT_EQ(puts.at("one-12")[0][0], 3.0F);
  for (const auto& [name, ends] : outcomes.ends()) EXPECT_THAT(ends, ElementsAre("sent")) << name;
}

// The document split over both batches is the hard case: whichever answer comes first, it ends
// once. If the good one does, 29 of its vectors are still missing and no put is queued; if the
// failed one does, the good one skips the document as ended.
TEST(SenderTest, AFailedBatchFailsEachOfItsDocumentsAndNothingElse) {
  EmbeddingGateway gw;
  gw.failBatchesWith("a");
  Outcomes outcomes;
  {
    auto sender = start(base::Context::Background(), gw.client(), collection(), true,
                  {.Requests = 4, .Linger = std::chrono::seconds(30)});
    // a, b, c and 29 of d's 35 chunks fill the first batch, which fails;
    // d's last 6 ride in the second with e, which is sent.
    sender->Submit(outcomes.doc("a", {"a"}));
    sender->Submit(outcomes.doc("b", {"b"}));
    sender->Submit(outcomes.doc("c", {"c"}));
    sender->Submit(outcomes.doc("d", texts(35, "d")));
    sender->Submit(outcomes.doc("e", {"e"}));
    sender->Flush();
  }
  EXPECT_THAT(gw.batchSizes(), UnorderedElementsAre(32, 7));
  const std::string reason = "embedding with m: 400: model overloaded";
  EXPECT_THAT(outcomes.ends(), UnorderedElementsAre(std::pair{"a", std::vector{reason}}, std::pair{"b", std::vector{reason}},
                                                    std::pair{"c", std::vector{reason}}, std::pair{"d", std::vector{reason}},
                                                    std::pair{"e", std::vector<std::string>{"sent"}}));
  // d is absent although 6 of its vectors came back, since a put needs them all.
  const auto puts = gw.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts.contains("e"));
}

TEST(SenderTest, VectorsOfTheWrongSizeFailTheirDocuments) {
  EmbeddingGateway gw;
  Outcomes outcomes;
  {
    auto sender = start(base::Context::Background(), gw.client(), collection(3), true, {.Requests = 2});
    sender->Submit(outcomes.doc("a", {"a", "b"}));
  }
  // One message though both vectors are short: the first mismatch ends the document and the rest
  // of its slice is left unread.
  EXPECT_THAT(outcomes.ends()["a"], ElementsAre("m gave 2 dimensions and the collection takes 3"));
  EXPECT_TRUE(gw.puts().empty());
}

// Twelve documents of weight 10 go through each case. Puts are slowed to 30 ms so that they
// overlap, and the highest number at once is held against a range: the upper bound is what threads
// and weight allow, the lower one shows that puts do run in parallel where there is room.
TEST(SenderTest, KeepsManyPutsUnderWayWithinTheBytesInFlight) {
  struct Case {
    std::int64_t cap;
    int requests;
    int at_most, at_least;
  };
  const Case cases[] = {
      // Plenty of room: as many puts at once as requests.
      {1 << 20, 6, 6, 3},
      // Room for two documents of 10: never a third under way.
      {25, 6, 2, 2},
      // A document over the whole cap is still let in, alone.
      {5, 6, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    EmbeddingGateway gw;
    gw.slowPuts(std::chrono::milliseconds(30));
    Outcomes outcomes;
    {
      // The gateway embeds: documents go straight to their puts.
      auto sender = start(base::Context::Background(), gw.client(), collection(), false, {.Requests = c.requests, .MaxBytesInFlight = c.cap});
      for (int i = 0; i < 12; ++i) sender->Submit(outcomes.doc("d" + std::to_string(i), {"t"}, 10));
    }
    EXPECT_EQ(gw.puts().size(), 12u);
    EXPECT_LE(gw.mostPutsAtOnce(), c.at_most);
    EXPECT_GE(gw.mostPutsAtOnce(), c.at_least);
    EXPECT_TRUE(gw.batchSizes().empty());
    EXPECT_TRUE(gw.puts().at("d3")[0].empty());
  }
}

// A cache in memory that records the texts it was told to keep.
class MemoryCache : public EmbedCache {
 public:
  explicit MemoryCache(std::map<std::string, std::vector<float>> kept) : kept_(std::move(kept)) {}
  // Gives one entry for each text in the order asked, empty where nothing is kept; the sender
  // matches them by position.
  std::vector<std::vector<float>> Lookup(std::span<const std::string> texts) override {
    std::scoped_lock lock(mu_);
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) out.push_back(kept_.contains(t) ? kept_.at(t) : std::vector<float>{});
    return out;
  }
  void Store(std::span<const std::string> texts, std::span<const std::vector<float>> vectors) override {
    std::scoped_lock lock(mu_);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      stored_.push_back(texts[i]);
      kept_[texts[i]] = vectors[i];
    }
  }
  std::vector<std::string> stored() {
    std::scoped_lock lock(mu_);
    return stored_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<float>> kept_;
  std::vector<std::string> stored_;
};

TEST(SenderTest, AsksOnlyForTheVectorsTheCacheLacks) {
  using Vectors = std::vector<std::vector<float>>;
  // Each case sends one document with the texts "a", "bb" and "ccc". A kept vector such as {7, 7}
  // cannot come from the gateway for these texts, so the put shows where each vector came from.
  struct Case {
    const char* what;
    std::map<std::string, std::vector<float>> kept;
    std::string fail_with;             // a text whose request fails
    std::vector<std::size_t> batches;  // sizes of the embedding requests
    Vectors put;                       // none: the document failed
    std::vector<std::string> stored;
  };
  // The gateway gives {length, position in the request}.
  const Case cases[] = {
      {"nothing kept", {}, "", {3}, Vectors{{1, 0}, {2, 1}, {3, 2}}, {"a", "bb", "ccc"}},
      {"every vector kept",
       {{"a", {7, 7}}, {"bb", {8, 8}}, {"ccc", {9, 9}}},
       "",
       {},
       Vectors{{7, 7}, {8, 8}, {9, 9}},
       {}},
      {"the middle one kept", {{"bb", {8, 8}}}, "", {2}, Vectors{{1, 0}, {8, 8}, {3, 1}}, {"a", "ccc"}},
      {"a kept vector of other dimensions",
       {{"bb", {8, 8, 8}}},
       "",
       {3},
       Vectors{{1, 0}, {2, 1}, {3, 2}},
       {"a", "bb", "ccc"}},
      {"a failed request", {{"bb", {8, 8}}}, "a", {2}, Vectors{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmbeddingGateway gw;
    if (!c.fail_with.empty()) gw.failBatchesWith(c.fail_with);
    MemoryCache cache(c.kept);
    Outcomes outcomes;
    {
      auto sender = start(base::Context::Background(), gw.client(), collection(), true,
                          {.Requests = 2, .Cache = &cache});
      // All its slices are queued under one lock, so they go in one request and in order, and the
      // sizes and stored texts can be compared exactly.
      sender->Submit(outcomes.doc("d", {"a", "bb", "ccc"}));
    }
    EXPECT_EQ(gw.batchSizes(), c.batches);
    const auto puts = gw.puts();
    if (c.put.empty()) {
      EXPECT_TRUE(puts.empty());
      EXPECT_THAT(outcomes.ends()["d"], ElementsAre("embedding with m: 400: model overloaded"));
    } else {
      ASSERT_TRUE(puts.contains("d"));
      EXPECT_EQ(puts.at("d"), c.put);
    }
    EXPECT_EQ(cache.stored(), c.stored);
  }
}

// The context is cancelled before the sender starts. Submit does not look at it and still takes
// the documents, so the cancellation reaches them through the embedding request, which is made
// under that context.
TEST(SenderTest, ACancelledRunEndsEveryDocumentWithTheCancellation) {
  EmbeddingGateway gw;
  Outcomes outcomes;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  {
    auto sender = start(ctx, gw.client(), collection(), true, {.Requests = 2});
    for (int i = 0; i < 3; ++i) sender->Submit(outcomes.doc("d" + std::to_string(i), {"t"}));
  }
  const auto ends = outcomes.ends();
  ASSERT_EQ(ends.size(), 3u);
  for (const auto& [name, e] : ends) {
    ASSERT_EQ(e.size(), 1u);
    // Only success is ruled out; the wording of the error is left open.
    EXPECT_NE(e[0], "sent") << name;
  }
}

}  // namespace
}  // namespace kbsync
