/*
 * Checks faults at three levels: the text parser, the counting in FaultPlan, and a running server
 * whose answers are changed by them. The server tests add a fault, directly or through the admin
 * endpoint, send a request that meets it, and often send another to see that normal service is
 * back. Faults count one request unless told otherwise, so the order of requests matters within a
 * test.
 */
#include "gateway/faults.h"

#include "gateway/test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace gateway::test {
namespace {

using ::testing::HasSubstr;

// For specs that are expected to parse. A bad one marks the test as failed but does not stop it,
// so a default Fault is returned to let it go on.
Fault F(const std::string& spec) {
  auto f = ParseFault(spec);
  EXPECT_TRUE(f) << f.error().message;
  return f ? *f : Fault{};
}

TEST(ParseFaultTest, ReadsKeyValuePairs) {
  // Mixes "retry-after" with "delay_ms" on purpose: both spellings have to reach their fields.
  auto f = ParseFault("endpoint=put,status=503,retry-after=2,count=3,delay_ms=10,message=slow down");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->endpoint, "put");
  EXPECT_EQ(f->status, 503);
  EXPECT_EQ(f->retry_after, "2");
  EXPECT_EQ(f->count, 3);
  EXPECT_EQ(f->delay_ms, 10);
  EXPECT_EQ(f->message, "slow down");

  // The comma inside an HTTP date belongs to the value.
  auto d = ParseFault("status=429,retry-after=Wed, 21 Oct 2015 07:28:00 GMT,endpoint=manifest");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->retry_after, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(d->endpoint, "manifest");

  // A bare field name stands for true, and the endpoint keeps its default "*".
  auto c = ParseFault("close");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->close);
  EXPECT_EQ(c->endpoint, "*");
}

TEST(ParseFaultTest, RefusesWhatItCannotServe) {
  // The list covers both stages of refusal: "status=abc", "colour=red" and "close=maybe" fail
  // while a field is set, while "status=42", "count=0" and "delay-ms=-5" read well and fail in the
  // final check.
  for (const char* spec : {"endpoint=nowhere", "status=abc", "status=42", "body=xml", "count=0", "colour=red",
                           "delay-ms=-5", "close=maybe"}) {
    SCOPED_TRACE(spec);
    EXPECT_FALSE(ParseFault(spec));
  }
}

TEST(FaultPlanTest, UsesUpCountsPerEndpoint) {
  FaultPlan plan;
  plan.Add(F("endpoint=put,count=2,status=503"));
  plan.Add(F("endpoint=*,count=-1,status=429"));
  // The "*" fault matches "put" too, but the put fault was added first and so is taken first,
  // twice.
  EXPECT_EQ(plan.Take("put")->status, 503);
  EXPECT_EQ(plan.Take("put")->status, 503);
  // The put fault is used up; the endless one behind it answers from now on.
  EXPECT_EQ(plan.Take("put")->status, 429);
  EXPECT_EQ(plan.Take("manifest")->status, 429);
  // The endless fault is what remains; taking it does not lower its count.
  EXPECT_EQ(plan.Pending().size(), 1u);
  plan.Clear();
  EXPECT_FALSE(plan.Take("put"));
}

class FaultServerTest : public ServerTest {
 protected:
  httplib::Result Manifest() { return Client().Get(("/v1/kb/collections/" + w_.notes.id + "/manifest").c_str(), Auth("k-ann")); }
  // Sends `n` different texts as one batch, so the answer should hold items with the indexes 0 to
  // n - 1.
  httplib::Result Embed(int n) {
    json input = json::array();
    for (int i = 0; i < n; ++i) input.push_back("text " + std::to_string(i));
    return Client().Post("/v1/embeddings", Auth("k-ann"), json{{"model", "hash-8"}, {"input", input}}.dump(),
                         "application/json");
  }
};

TEST_F(FaultServerTest, AnswersWithStatusAndRetryAfterThenRecovers) {
  struct Case {
    int status;
    std::string retry_after;
    std::string want_header;  // its shape, as Shaped takes it
  };
  const Case cases[] = {
      {503, "2", "2"},
      {429, "0", "0"},
      {429, "-3", "-3"},
      {503, "http-date", "Aaa, 99 Aaa 9999 99:99:99 GMT"},
      {503, "", ""},
      {502, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.retry_after);
    // With an empty retry_after the spec ends in "retry-after=", which parses to an empty value.
    // No count is given, so the fault lasts for one manifest request.
    server_->Faults().Add(F("endpoint=manifest,status=" + std::to_string(c.status) + ",retry-after=" + c.retry_after));
    // Another endpoint is not touched by the fault.
    auto other = Client().Get("/v1/kb/collections", Auth("k-ann"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);

    auto r = Manifest();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // An empty value must leave the header out altogether, not send it empty.
    EXPECT_EQ(r->has_header("Retry-After"), !c.want_header.empty());
    // The date depends on the clock, so its shape is compared and not its text.
    EXPECT_TRUE(Shaped(r->get_header_value("Retry-After"), c.want_header))
        << r->get_header_value("Retry-After");
    EXPECT_THAT(ErrorMessage(r), ::testing::Not(::testing::IsEmpty()));
    auto next = Manifest();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(FaultServerTest, ShapesErrorBodies) {
  server_->Faults().Add(F("endpoint=manifest,status=502,body=html"));
  auto html = Manifest();
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 502);
  EXPECT_THAT(html->get_header_value("Content-Type"), HasSubstr("text/html"));
  EXPECT_GT(html->body.size(), 1500u);
  EXPECT_LT(html->body.size(), 2500u);

  server_->Faults().Add(F("endpoint=manifest,status=500,body=empty-message"));
  auto empty = Manifest();
  ASSERT_TRUE(empty);
  EXPECT_EQ(Body(empty), (json{{"error", {{"message", ""}}}}));

  // A success whose body is not JSON, for the client's decoding error.
  server_->Faults().Add(F("endpoint=manifest,body=not-json"));
  auto broken = Manifest();
  ASSERT_TRUE(broken);
  // No status was set in the fault, so the answer keeps its 200 and just the body is spoiled.
  EXPECT_EQ(broken->status, 200);
  EXPECT_TRUE(Body(broken).is_discarded());
}

TEST_F(FaultServerTest, ShapesEmbeddingAnswers) {
  struct Case {
    std::string body;
    size_t items;
    int last_index;
    size_t dims;
  };
  // The batch has three texts, so the normal indexes are 0, 1 and 2. "bad-index" makes the last
  // one 3, and "wrong-dims" cuts the vectors from 8 values to 7.
  const Case cases[] = {
      {"", 3, 2, 8},
      {"wrong-count", 2, 1, 8},
      {"bad-index", 3, 3, 8},
      {"wrong-dims", 3, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The first case adds no fault and shows the normal answer the others are measured against.
    if (!c.body.empty()) server_->Faults().Add(F("endpoint=embeddings,body=" + c.body));
    auto r = Embed(3);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json data = Body(r)["data"];
    ASSERT_EQ(data.size(), c.items);
    EXPECT_EQ(data.back()["index"], c.last_index);
    for (const json& item : data) EXPECT_EQ(item["embedding"].size(), c.dims);
  }
}

TEST_F(FaultServerTest, ClosesTheConnectionWithoutAnswering) {
  server_->Faults().Add(F("endpoint=put,close=true"));
  auto r = Put(w_.notes.id, Doc("a.md", "sha256:1", {"x"}), "k-ann");
  // httplib gives a false result when no response arrived, so there is no status to look at.
  EXPECT_FALSE(r);
  // The collection is still empty, so the connection was closed without the document being stored;
  // the same Put then works, as the fault is used up.
  auto docs = w_.store->Documents(w_.notes.id);
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
  auto again = Put(w_.notes.id, Doc("a.md", "sha256:1", {"x"}), "k-ann");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(FaultServerTest, DelaysTheAnswer) {
  // A delay without a status holds the answer back but does not change it.
  server_->Faults().Add(F("endpoint=collections,delay-ms=300"));
  auto start = std::chrono::steady_clock::now();
  auto r = Client().Get("/v1/kb/collections", Auth("k-ann"));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST_F(FaultServerTest, AdminEndpointNeedsItsToken) {
  // The count of 2 matters: one Put below uses up one, and the other is still pending when the
  // faults are cleared.
  const std::string faults = R"([{"endpoint":"put","status":429,"retry_after":"1","count":2}])";
  auto c = Client();
  // No token, an ordinary user's key and a wrong token must be refused alike.
  for (const std::string& token : {std::string(), std::string("k-ann"), std::string("wrong")}) {
    SCOPED_TRACE(token);
    auto r = c.Post("/admin/faults", Auth(token), faults, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // The refused requests carried valid faults, so an empty plan shows that none of them was added.
  EXPECT_TRUE(server_->Faults().Pending().empty());

  // The right token with an unknown endpoint name gets 400, which tells a bad fault from a refused
  // caller.
  auto bad = c.Post("/admin/faults", Auth("admin-secret"), R"({"endpoint":"everywhere"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  auto ok = c.Post("/admin/faults", Auth("admin-secret"), faults, "application/json");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  auto refused = Put(w_.notes.id, Doc("a.md", "sha256:1", {"x"}), "k-ann");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->get_header_value("Retry-After"), "1");

  // Without this the second of the two faults would answer the next Put with 429.
  auto cleared = c.Delete("/admin/faults", Auth("admin-secret"));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  auto accepted = Put(w_.notes.id, Doc("a.md", "sha256:1", {"x"}), "k-ann");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
}

}  // namespace
}  // namespace gateway::test
