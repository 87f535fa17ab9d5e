/*
 * Sends HTTP requests to the gateway and checks status, body and error text, then in several tests
 * reads w_.store directly to see what a request left behind. The table tests loop over their cases
 * under a SCOPED_TRACE that names the failing one. An httplib result may hold no response, so the
 * tests that keep one assert it before they read its status. ParseListenTest calls its function
 * directly and needs no server.
 */
#include "gateway/server.h"

#include "gateway/test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace gateway::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ServerTest, KeysSeeTheCollectionsOfTheirProject) {
  struct Case {
    std::string key, project;
    std::set<std::string> want;  // "name:rw" or "name:r"
  };
  // k-ann and k-reader list the same collection with different rights, so `writable` has to follow
  // from the key and not from the collection alone.
  const Case cases[] = {
      {"k-ann", "", {"notes:rw"}},
      {"k-reader", "", {"notes:r"}},
      {"k-bob", "", {"auto:rw"}},
      // A personal key sees a project's collections only when it names it.
      {"k-dave", "", {}},
      {"k-dave", "p1", {"team:rw"}},
      {"k-dave", "p2", {}},
      // A project key acts in its own project whatever the header says.
      {"k-erin", "", {"team:r"}},
      {"k-erin", "p2", {"team:r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " in " + c.project);
    auto r = Client().Get("/v1/kb/collections", Auth(c.key, c.project));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Comparing sets leaves the order of the listing open, while a missing or extra collection or
    // a wrong right still fails. An item notes with writable false becomes "notes:r".
    std::set<std::string> got;
    const json body = Body(r);
    for (const json& item : body["data"])
      got.insert(item["name"].get<std::string>() + (item["writable"].get<bool>() ? ":rw" : ":r"));
    EXPECT_EQ(got, c.want);
  }
}

// The third header carries a known key under the wrong scheme, so recognizing the key's text is
// not enough. The PUT and POST bodies are well formed, which leaves the key as the only thing
// wrong with the requests.
TEST_F(ServerTest, MissingOrUnknownKeysGet401OnEveryEndpoint) {
  const std::vector<httplib::Headers> headers = {
      {}, {{"Authorization", "Bearer nope"}}, {{"Authorization", "Basic k-ann"}}, {{"Authorization", "Bearer "}}};
  for (const auto& h : headers) {
    // An empty header map has no first entry to read, so that case gets a fixed label.
    SCOPED_TRACE(h.empty() ? "no header" : h.begin()->second);
    auto c = Client();
    const std::string coll = "/v1/kb/collections/" + w_.notes.id;
    std::vector<httplib::Result> answers;
    answers.push_back(c.Get("/v1/kb/collections", h));
    answers.push_back(c.Get((coll + "/manifest").c_str(), h));
    answers.push_back(c.Put((coll + "/documents").c_str(), h, Doc("a", "sha256:1", {"x"}).dump(), "application/json"));
    answers.push_back(c.Post("/v1/embeddings", h, R"({"model":"hash-8","input":["x"]})", "application/json"));
    for (const auto& r : answers) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401);
      EXPECT_THAT(ErrorMessage(r), HasSubstr("key"));
    }
  }
}

TEST_F(ServerTest, ManifestTakesTheIdOrTheName) {
  // b.md goes in first but is expected second below, so the manifest has to sort by name and not
  // by time of arrival.
  ASSERT_EQ(Put(w_.notes.id, Doc("b.md", "sha256:bb", {"one", "two"}), "k-ann")->status, 200);
  ASSERT_EQ(Put(w_.notes.id, Doc("a.md", "sha256:aa", {"one"}), "k-ann")->status, 200);
  for (const std::string& which : {w_.notes.id, std::string("notes")}) {
    SCOPED_TRACE(which);
    auto r = Client().Get(("/v1/kb/collections/" + which + "/manifest").c_str(), Auth("k-ann"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json m = Body(r);
    // The whole object is compared, so an added or missing field fails just as a wrong value does.
    EXPECT_EQ(m["collection"], (json{{"id", w_.notes.id}, {"name", "notes"}, {"owner", "ann"},
                                     {"owner_name", "Ann A."}, {"embed_model", "hash-8"}, {"dims", 8},
                                     {"writable", true}, {"server_embeds", false}}));
    ASSERT_EQ(m["documents"].size(), 2u);
    const json& a = m["documents"][0];
    EXPECT_EQ(a["name"], "a.md");
    EXPECT_EQ(a["digest"], "sha256:aa");
    EXPECT_EQ(a["bytes"], 100);
    EXPECT_EQ(a["chunks"], 1);
    // The time depends on when the test runs, so its shape is checked and not its value.
    EXPECT_TRUE(Shaped(a["added_at"].get<std::string>(), "9999-99-99T99:99:99Z"))
        << a["added_at"];
    EXPECT_EQ(m["documents"][1]["chunks"], 2);
  }
}

TEST_F(ServerTest, CollectionNamesArriveDecodedFromOnePathSegment) {
  // The client escapes a name as one path segment; a slash, question mark,
  // semicolon or comma in it must not split or cut the path.
  const std::string name = "team notes/2026?; a,b";
  mustCollection(*w_.store, {"", name, "", "ann", "", "hash-8", 8, false});
  // The same name with %20 for a space, %2F for the slash, %3F for the question mark, %3B for the
  // semicolon and %2C for the comma. Decoding before the path is split would turn %2F into a
  // separator, and the route would no longer match.
  const std::string escaped = "team%20notes%2F2026%3F%3B%20a%2Cb";
  auto m = Client().Get(("/v1/kb/collections/" + escaped + "/manifest").c_str(), Auth("k-ann"));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->status, 200) << m->body;
  EXPECT_EQ(Body(m)["collection"]["name"], name);
  // Reading and writing are separate routes, so the escaped name is tried on the PUT as well.
  auto p = Put(escaped, Doc("x.md", "sha256:1", {"x"}), "k-ann");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 200) << p->body;
}

// A missing collection and one the key may not see get the same status and the same start of
// message. An answer such as 403 would tell the caller that the collection exists.
TEST_F(ServerTest, CollectionsOutOfReachAreNotFound) {
  struct Case {
    std::string key, project, collection;
  };
  const Case cases[] = {
      {"k-ann", "", "no-such"},
      {"k-ann", "", "auto"},         // exists, no grant
      {"k-dave", "", "team"},        // granted, but in another project
      {"k-ann", "p1", w_.team.id},   // by id, still not visible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.collection);
    auto r = Client().Get(("/v1/kb/collections/" + c.collection + "/manifest").c_str(), Auth(c.key, c.project));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_THAT(ErrorMessage(r), StartsWith("no collection"));
  }
}

TEST_F(ServerTest, PutAnswersWhetherItChangedTheDocument) {
  struct Step {
    const char* what;
    json doc;
    bool changed;
    int chunks;
  };
  // The steps run in order on one document, each against what the step before left. Only a put
  // with equal digest and equal chunks counts as unchanged: step three keeps the digest but turns
  // beta into gamma, step four keeps the text but changes the digest, and both must report a
  // change.
  const Step steps[] = {
      {"first put", Doc("d.md", "sha256:1", {"alpha", "beta"}), true, 2},
      {"same again", Doc("d.md", "sha256:1", {"alpha", "beta"}), false, 2},
      {"same digest, other text", Doc("d.md", "sha256:1", {"alpha", "gamma"}), true, 2},
      {"new digest, same text", Doc("d.md", "sha256:2", {"alpha", "gamma"}), true, 2},
      {"fewer chunks", Doc("d.md", "sha256:3", {"alpha"}), true, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = Put(w_.notes.id, s.doc, "k-ann");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Body(r), (json{{"changed", s.changed}}));
    auto m = Body(Client().Get(("/v1/kb/collections/" + w_.notes.id + "/manifest").c_str(), Auth("k-ann")));
    // Five puts under one name still leave one document, since a put replaces the version before
    // it.
    ASSERT_EQ(m["documents"].size(), 1u);
    EXPECT_EQ(m["documents"][0]["chunks"], s.chunks);
    EXPECT_EQ(m["documents"][0]["digest"], s.doc["digest"]);
    // The replaced version's chunks are gone, not left behind.
    auto stored = w_.store->Chunks(w_.notes.id);
    ASSERT_TRUE(stored);
    // The last step goes from two chunks to one, so a leftover chunk would make this size 2. The
    // size is asserted before the loop because the loop uses the stored positions to index the
    // chunks that were sent.
    ASSERT_EQ(stored->size(), static_cast<size_t>(s.chunks));
    for (size_t i = 0; i < stored->size(); ++i) EXPECT_EQ((*stored)[i].text, s.doc["chunks"][i]["text"]);
  }
}

TEST_F(ServerTest, PutRefusesBadDocumentsAndStoresNothing) {
  // Each variant starts from a well-formed document and breaks one thing, so the expected message
  // can be tied to that one fault.
  json seven = Doc("d.md", "sha256:1", {"x"});
  // The collection takes 8 dimensions; removing the first number leaves the 7 that the error has
  // to name.
  seven["chunks"][0]["embedding"].erase(0);
  json bare = Doc("d.md", "sha256:1", {"x"});
  bare["chunks"][0].erase("embedding");
  json no_name = Doc("", "sha256:1", {"x"});
  json no_chunks = Doc("d.md", "sha256:1", {});
  json negative = Doc("d.md", "sha256:1", {"x"});
  negative["bytes"] = -1;
  json no_text = Doc("d.md", "sha256:1", {"x"});
  no_text["chunks"][0].erase("text");
  struct Case {
    const char* what;
    std::string collection, key, body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", w_.notes.id, "k-ann", "{\"name\":", 400, "not a JSON object"},
      {"JSON array", w_.notes.id, "k-ann", "[]", 400, "not a JSON object"},
      {"no name", w_.notes.id, "k-ann", no_name.dump(), 400, "a document needs a name"},
      {"no chunks", w_.notes.id, "k-ann", no_chunks.dump(), 400, "at least one chunk"},
      {"negative size", w_.notes.id, "k-ann", negative.dump(), 400, "bytes"},
      {"chunk without text", w_.notes.id, "k-ann", no_text.dump(), 400, "chunk 0 has no text"},
      {"wrong dimensions", w_.notes.id, "k-ann", seven.dump(), 400, "chunk 0 has 7 dimensions and the collection takes 8"},
      {"no vector, no server embedding", w_.notes.id, "k-ann", bare.dump(), 400, "does not embed by itself"},
      {"read-only key", w_.notes.id, "k-reader", Doc("d.md", "sha256:1", {"x"}).dump(), 403, "may read collection notes but not add"},
      {"unknown collection", "nope", "k-ann", Doc("d.md", "sha256:1", {"x"}).dump(), 404, "no collection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body goes out as raw text, because the first case is cut-off JSON that could not be
    // built as a json value.
    auto r = Client().Put(("/v1/kb/collections/" + c.collection + "/documents").c_str(), Auth(c.key), c.body,
                          "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_THAT(ErrorMessage(r), HasSubstr(c.message));
  }
  // One look after the loop covers the cases aimed at notes: a refused put that had stored its
  // document would show up here.
  auto docs = w_.store->Documents(w_.notes.id);
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
}

TEST_F(ServerTest, ServerEmbedsChunksSentWithoutVectors) {
  // One document mixes both kinds of chunk. The second one's vector is made from "zzz" and not
  // from its own text, so a server that embedded it again would store a different vector and fail
  // the last check.
  json doc = {{"name", "n.md"}, {"digest", "sha256:9"}, {"bytes", 3},
              {"chunks", {{{"text", "apples and pears"}}, {{"text", "with vector"}, {"embedding", EmbedText("zzz", 8)}}}}};
  auto r = Put(w_.autoc.id, doc, "k-bob");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto stored = w_.store->Chunks(w_.autoc.id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  // Exact equality also shows that a vector comes back from the store without any rounding.
  EXPECT_EQ((*stored)[0].vector, EmbedText("apples and pears", 8));
  // A vector the client sent is kept as sent.
  EXPECT_EQ((*stored)[1].vector, EmbedText("zzz", 8));
}

TEST_F(ServerTest, DeleteRemovesTheDocumentOrSaysNoDocument) {
  ASSERT_EQ(Put(w_.notes.id, Doc("a b/c.md", "sha256:1", {"x"}), "k-ann")->status, 200);
  auto c = Client();
  // In a query string + means a space and %2F a slash, so this names "a b/c.md".
  const std::string path = "/v1/kb/collections/" + w_.notes.id + "/documents?name=a+b%2Fc.md";

  // The read-only key tries first, while the document still exists. The 200 that follows then also
  // shows that the refused request removed nothing.
  auto refused = c.Delete(path.c_str(), Auth("k-reader"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto first = c.Delete(path.c_str(), Auth("k-ann"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  auto docs = w_.store->Documents(w_.notes.id);
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
  // Chunks are checked apart from documents, since an empty document list would not reveal chunks
  // left without their document.
  auto chunks = w_.store->Chunks(w_.notes.id);
  ASSERT_TRUE(chunks);
  EXPECT_TRUE(chunks->empty());

  // Repeating a delete is answered with 404, and the message gives the name in its decoded form.
  auto again = c.Delete(path.c_str(), Auth("k-ann"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  EXPECT_THAT(ErrorMessage(again), StartsWith("no document"));
  EXPECT_THAT(ErrorMessage(again), HasSubstr("a b/c.md"));

  // Without a name the request itself is malformed, hence 400 and not the 404 of an absent
  // document.
  auto no_name = c.Delete(("/v1/kb/collections/" + w_.notes.id + "/documents").c_str(), Auth("k-ann"));
  ASSERT_TRUE(no_name);
  EXPECT_EQ(no_name->status, 400);
}

TEST_F(ServerTest, EmbeddingsAnswerEveryTextAtItsIndex) {
  // k-reader may not write to notes, yet embedding needs no write access and must work for it.
  auto r = Client().Post("/v1/embeddings", Auth("k-reader"),
                         R"({"model":"hash-8","input":["one","two","three"],"encoding_format":"float"})",
                         "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json data = Body(r)["data"];
  ASSERT_EQ(data.size(), 3u);
  const char* texts[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(data[i]["index"], i);
    // Floats are written so that they read back to the same value.
    EXPECT_EQ(data[i]["embedding"].get<std::vector<float>>(), EmbedText(texts[i], 8));
  }
}

TEST_F(ServerTest, EmbeddingsRefuseBadRequests) {
  // 33 is one more than the limit of 32, so the test sits right at the boundary.
  json many = json::array();
  for (int i = 0; i < 33; ++i) many.push_back("t" + std::to_string(i));
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string message;
  };
  // A model that is named but unknown gives 404, while leaving the model out is a malformed
  // request and gives 400.
  const Case cases[] = {
      {"33 texts", json{{"model", "hash-8"}, {"input", many}}.dump(), 400, "at most 32 texts per request, not 33"},
      {"unknown model", R"({"model":"other","input":["x"]})", 404, "no model"},
      {"no model", R"({"input":["x"]})", 400, "model"},
      {"other encoding", R"({"model":"hash-8","input":["x"],"encoding_format":"base64"})", 400, "float"},
      {"non-text input", R"({"model":"hash-8","input":[1]})", 400, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Client().Post("/v1/embeddings", Auth("k-ann"), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_THAT(ErrorMessage(r), HasSubstr(c.message));
  }
}

TEST_F(ServerTest, SearchFindsTheDocumentThatWasSent) {
  ASSERT_EQ(Put(w_.notes.id, Doc("garden.md", "sha256:1", {"Planting tomatoes in the garden", "Watering plants"}), "k-ann")->status, 200);
  ASSERT_EQ(Put(w_.notes.id, Doc("taxes.md", "sha256:2", {"Filing the annual tax return", "Receipts"}), "k-ann")->status, 200);
  auto c = Client();
  // The limit of 1 cuts four stored chunks down to one, so taxes.md has to rank first and not
  // merely appear. The + in the query is a space.
  auto get = c.Get("/v1/kb/collections/notes/search?q=tax+return&limit=1",
                   Auth("k-reader"));
  ASSERT_TRUE(get);
  ASSERT_EQ(get->status, 200) << get->body;
  json hits = Body(get)["data"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["name"], "taxes.md");
  EXPECT_EQ(hits[0]["chunk"], 0);

  // POST carries the query as JSON, and here the collection is given by id where the GET used its
  // name.
  auto post = c.Post(("/v1/kb/collections/" + w_.notes.id + "/search").c_str(), Auth("k-ann"),
                     R"({"query":"tomatoes garden"})", "application/json");
  ASSERT_TRUE(post);
  ASSERT_EQ(post->status, 200) << post->body;
  hits = Body(post)["data"];
  // Two documents of two chunks each: with no limit in the request all four come back, so the
  // checks below test the ranking.
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0]["name"], "garden.md");
  EXPECT_EQ(hits[0]["text"], "Planting tomatoes in the garden");
}

TEST_F(ServerTest, ConcurrentPutsKeepEveryDocumentWhole) {
  // Four clients each put their own documents and, in between, overwrite one
  // shared document with versions of different lengths. Afterwards every
  // document's row must agree with its chunks, and the shared one must hold
  // exactly one version's chunks.
  constexpr int kClients = 4, kDocs = 10;
  std::vector<std::thread> threads;
  // Failures are counted here and checked after the join, because a gtest ASSERT inside a thread
  // would leave only that thread's function and not end the test.
  std::atomic<int> failures{0};
  for (int t = 0; t < kClients; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The other
    // captures are references, and the join below keeps them alive long enough.
    threads.emplace_back([&, t] {
      auto c = Client();
      for (int i = 0; i < kDocs; ++i) {
        std::vector<std::string> own, shared;
        for (int k = 0; k <= i; ++k) own.push_back(fmt::format("client {} doc {} chunk {}", t, i, k));
        // The length moves between 1 and 5 chunks: client 1 at document 2 sends 1 + 3 % 5 = 4, and
        // client 3 at the same document sends 1 + 5 % 5 = 1. So the shared document both grows and
        // shrinks as versions replace each other.
        for (int k = 0; k < 1 + (t + i) % 5; ++k) shared.push_back(fmt::format("version {}-{} chunk {}", t, i, k));
        for (const json& d : {Doc(fmt::format("c{}/d{}.md", t, i), "sha256:o", own),
                              Doc("shared.md", fmt::format("sha256:{}-{}", t, i), shared)}) {
          auto r = c.Put(("/v1/kb/collections/" + w_.notes.id + "/documents").c_str(), Auth("k-ann"), d.dump(),
                         "application/json");
          if (!r || r->status != 200) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  auto docs = w_.store->Documents(w_.notes.id);
  auto chunks = w_.store->Chunks(w_.notes.id);
  ASSERT_TRUE(docs && chunks);
  // 4 clients times 10 documents, plus the shared one, makes 41.
  ASSERT_EQ(docs->size(), static_cast<size_t>(kClients * kDocs + 1));
  std::map<std::string, std::vector<std::string>> by_doc;
  for (const StoredChunk& c : *chunks) by_doc[c.document].push_back(c.text);
  for (const DocMeta& d : *docs) {
    SCOPED_TRACE(d.name);
    // Indexing the map creates an empty list for a document without chunks, so a row whose chunks
    // are missing shows up as 0 against its count.
    EXPECT_EQ(by_doc[d.name].size(), static_cast<size_t>(d.chunks));
  }
  std::set<std::string> versions;
  // "version 2-7 chunk 0" is cut to "version 2-7". Chunks from two versions would leave two
  // entries in the set, and a shared document with no chunks would leave none, so exactly 1 rules
  // out both.
  for (const std::string& text : by_doc["shared.md"]) versions.insert(text.substr(0, text.find(" chunk")));
  EXPECT_EQ(versions.size(), 1u);
}

// A path without a route must still answer with a body that ErrorMessage can read, naming the path
// that was asked for.
TEST_F(ServerTest, UnknownPathsKeepTheErrorShape) {
  auto r = Client().Get("/v1/nothing", Auth("k-ann"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_THAT(ErrorMessage(r), HasSubstr("/v1/nothing"));
}

TEST(ParseListenTest, SplitsHostAndPort) {
  struct Case {
    std::string in, host;
    int port;
    bool ok;
  };
  // The split is at the last colon, so "[::1]:9000" gives port 9000 and a host without its
  // brackets. Port 0 is accepted. The failing cases are a missing colon, an empty host, a port
  // above 65535 and a port with a letter after the digit.
  const Case cases[] = {
      {"127.0.0.1:8787", "127.0.0.1", 8787, true}, {"127.0.0.1:0", "127.0.0.1", 0, true},
      {"[::1]:9000", "::1", 9000, true},           {"localhost", "", 0, false},
      {":80", "", 0, false},                       {"h:99999", "", 0, false},
      {"h:8x", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string host;
    // -1 is outside the accepted range, so a success that never set the port would be noticed.
    int port = -1;
    auto st = ParseListen(c.in, host, port);
    ASSERT_EQ(st.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace gateway::test
