/*
 * Pins down the JSON text the client sends, how it reads the gateway's answers, and how names are
 * escaped into URLs. The JSON encoders and decoders give back either a result or an error with a
 * message, and the tests check both sides. Reading is lenient about keys, whose case is ignored
 * and which are skipped when unknown, but strict about the kind of a value, and an error names the
 * place where the wrong kind stood. Bytes that are not UTF-8 are treated alike in both directions:
 * inside a text, each becomes one U+FFFD. Tables of cases run under SCOPED_TRACE, so a failure
 * names its case.
 */
#include "kbsync/api_json.h"

#include "base/doc_name.h"
#include "kbsync/api_url.h"

#include <gtest/gtest.h>

#include <limits>

namespace kbsync {
namespace {

// Starts from an empty string, so the result is just what appendJSONString wrote, surrounding
// quotes included.
std::string jsonString(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

TEST(ApiJsonTest, StringsAreEscapedAndBadBytesReplacedOneByOne) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A broken sequence costs one replacement per byte, not one per sequence: E2 82 before "b" gives
  // two marks and then the "b". That literal is split because "b" is a hex digit and would
  // otherwise be read as part of the \x82 escape. The input with a NUL passes its length of 3, or
  // the string would end before the NUL.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "abc", "\"abc\""},
      {"escapes", "q\"b\\n\nr\rt\t", R"("q\"b\\n\nr\rt\t")"},
      {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"valid multi-byte kept", "Şubat € 😀", "\"Şubat € 😀\""},
      {"truncated three-byte before ASCII",
       "a\xE2\x82"
       "b",
       "\"a" + r + r + "b\""},
      {"overlong NUL", "\xC0\x80", "\"" + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"lone byte", "x\xFFy", "\"x" + r + "y\""},
      {"truncated at the end", "\xF0\x9F\x98", "\"" + r + r + r + "\""},
      {"stray continuation", "\x80\xBF", "\"" + r + r + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonString(c.in), c.want);
    // Names kept in the form they are sent in give the same text on the
    // wire, and keep that form.
    if (c.in.find_first_of(std::string("\"\\\n\r\t\x01\x1f\x00", 8)) == std::string::npos) {
      // Only input that needs no JSON escape gets here, so the name and the JSON text can differ
      // by the quotes alone. The length 8 in the condition keeps the NUL in the set of characters
      // searched for.
      EXPECT_EQ("\"" + base::DocName(c.in) + "\"", c.want);
      // Normalising twice must change nothing: the marks put in the first time are valid UTF-8
      // themselves.
      EXPECT_EQ(base::DocName(base::DocName(c.in)), base::DocName(c.in));
    }
  }
}

TEST(ApiJsonTest, DocumentEncoding) {
  // A chunk with an empty vector is written without the "embedding" key, not with an empty list.
  // The floats sit at the edges of the format: 3.4028235e38 is the largest finite float, 16777216
  // is 2^24 and must not turn into exponent form, and -0 must keep its sign.
  std::vector<ChunkOut> chunks = {
      {"no vector", {}},
      {"vector", {0.1f, -2.0f, 1e-7f, 3.4028235e38f, 16777216.0f, -0.0f}},
  };
  auto body = encodeDoc("a/b.txt", "sha256:00", 1234567890123, chunks);
  ASSERT_TRUE(body) << body.error().message;
  // Each float in its shortest form that reads back the same: 0.1, not
  // 0.10000000149011612.
  EXPECT_EQ(*body,
            R"({"name":"a/b.txt","digest":"sha256:00","bytes":1234567890123,"chunks":[{"text":"no vector"},)"
            R"({"text":"vector","embedding":[0.1,-2,1e-07,3.4028235e+38,16777216,-0]}]})");

  // JSON has no way to write NaN or the infinities, so one such value fails the whole document,
  // even after a good value in the same vector.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    std::vector<ChunkOut> one = {{"t", {1.0f, bad}}};
    auto r = encodeDoc("n", "d", 1, one);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("encoding the request: unsupported value: "))
        << r.error().message;
  }
}

TEST(ApiJsonTest, EmbedRequestEncoding) {
  // The byte FF in the second text is replaced and the request is still built; a bad byte is no
  // reason to refuse the batch.
  std::vector<std::string> texts = {"one", "t\xFFwo"};
  auto body = encodeEmbedRequest("m-1", texts);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            "{\"model\":\"m-1\",\"input\":[\"one\",\"t\xEF\xBF\xBDwo\"],\"encoding_format\":\"float\"}");
}

TEST(ApiJsonTest, ManifestKeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  // Nearly every key here has odd case, is unknown, or comes twice. The nested "extra" and the
  // null "unknown" must be stepped over without upsetting the fields that follow them.
  auto m = decodeManifest(R"({
    "Collection": {"ID": "c1", "NAME": "Docs", "owner": "u1", "Owner_Name": "Ada", "embed_MODEL": "e5",
                   "dims": 384, "Writable": true, "server_embeds": false, "extra": {"deep": [1, 2]}},
    "unknown": null,
    "documents": [
      {"name": "a.txt", "digest": "sha256:aa", "bytes": 9007199254740993, "chunks": 3,
       "added_at": "2024-05-01T10:00:00Z"},
      {"Name": "old", "NAME": "b.txt", "chunks": null}
    ]})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->Collection.ID, "c1");
  EXPECT_EQ(m->Collection.Name, "Docs");
  EXPECT_EQ(m->Collection.Owner, "u1");
  EXPECT_EQ(m->Collection.OwnerName, "Ada");
  EXPECT_EQ(m->Collection.EmbedModel, "e5");
  EXPECT_EQ(m->Collection.Dims, 384);
  EXPECT_TRUE(m->Collection.Writable);
  EXPECT_FALSE(m->Collection.ServerEmbeds);
  ASSERT_EQ(m->Documents.size(), 2u);
  EXPECT_EQ(m->Documents[0].Name, "a.txt");
  EXPECT_EQ(m->Documents[0].Digest, "sha256:aa");
  // This is 2^53 + 1, which a double would round to 9007199254740992, so the equality shows the
  // count was read as an integer throughout.
  EXPECT_EQ(m->Documents[0].Bytes, 9007199254740993);
  EXPECT_EQ(m->Documents[0].Chunks, 3);
  EXPECT_EQ(m->Documents[0].AddedAt, "2024-05-01T10:00:00Z");
  EXPECT_EQ(m->Documents[1].Name, "b.txt");  // the later of two keys for one field
  EXPECT_EQ(m->Documents[1].Chunks, 0);      // null leaves the field alone
}

TEST(ApiJsonTest, AnswersOfTheWrongShapeFailWithTheirPlace) {
  // The place in a message is the path of keys in lower case, with list positions counted from 0:
  // the third document is documents[2]. A wrong kind at the very top has no path and is called
  // "the answer". 3000000000 is a whole number but lies above the 32-bit limit of 2147483647, so
  // it gets the range message and not the one about kinds.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"documents": [{}, {}, {"chunks": "3"}]})",
       "decoding the answer: documents[2].chunks: expected an integer, found text"},
      {R"({"collection": {"dims": 1.5}})",
       "decoding the answer: collection.dims: expected an integer, found a number with a fraction"},
      {R"({"collection": {"dims": 3000000000}})",
       "decoding the answer: collection.dims: 3000000000 is out of range"},
      {R"({"collection": {"writable": "yes"}})",
       "decoding the answer: collection.writable: expected a boolean, found text"},
      {R"({"collection": []})", "decoding the answer: collection: expected an object, found a list"},
      {R"({"documents": {}})", "decoding the answer: documents: expected a list, found an object"},
      {R"([1])", "decoding the answer: the answer: expected an object, found a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = decodeManifest(c.body);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.want);
  }
}

TEST(ApiJsonTest, ManifestStreamedToASink) {
  // What a sink is handed, with "|" between documents and "restart" where
  // the answer began its list again.
  struct Recorder final : ManifestSink {
    std::string log;
    void Document(const RemoteDocView& d) override {
      // Formats the fields at once, so nothing of the view is needed after the call returns.
      // Missing fields show as empty text or 0: a document with only the name "b" logs as
      // "b,,0,0,|".
      log += fmt::format("{},{},{},{},{}|", d.Name, d.Digest, d.Bytes, d.Chunks, d.AddedAt);
    }
    void Restart() override { log += "restart|"; }
  };
  // A second list makes the sink start over, while a null one neither restarts it nor hands
  // anything over. A null element still counts as a document. Negative chunk counts pass as long
  // as they fit the range.
  struct Case {
    const char* what;
    const char* body;
    const char* want;  // the documents handed over, or the error
  } cases[] = {
      {"fields in any order, unknown ones skipped however deep",
       R"({"documents": [{"x": {"y": [1, {"z": 2}]}, "chunks": 2, "name": "a", "digest": "d1"}],
           "collection": {"id": "c1"}})",
       "a,d1,0,2,|"},
      {"a null document reads as an empty one", R"({"documents": [null, {"name": "b"}]})", ",,0,0,|b,,0,0,|"},
      {"a second list replaces the first", R"({"documents": [{"name": "a"}], "Documents": [{"name": "b"}]})",
       "a,,0,0,|restart|b,,0,0,|"},
      {"a null list keeps the first", R"({"documents": [{"name": "a"}], "documents": null})", "a,,0,0,|"},
      {"a negative chunk count", R"({"documents": [{"name": "a", "chunks": -2}]})", "a,,0,-2,|"},
      {"chunks below the range", R"({"documents": [{"chunks": -3000000000}]})",
       "decoding the answer: documents[0].chunks: -3000000000 is out of range"},
      {"a document that is not an object", R"({"documents": [{}, "b"]})",
       "decoding the answer: documents[1]: expected an object, found text"},
      {"a list where text is due", R"({"documents": [{"name": ["a"]}]})",
       "decoding the answer: documents[0].name: expected text, found a list"},
      {"the first wrong kind is the one reported", R"({"collection": {"dims": true}, "documents": 5})",
       "decoding the answer: collection.dims: expected an integer, found a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    // The documents go to the sink and only the collection is returned, so a success is judged by
    // the log and a failure by its message.
    auto collection = decodeManifestInto(c.body, r);
    EXPECT_EQ(collection ? r.log : collection.error().message, c.want);
  }
  // Text that is no JSON is reported as such, also after a wrong kind that
  // a reader going event by event meets first.
  Recorder r;
  // The list where an object is due comes first and the cut-off text after it, yet the parse error
  // wins. A decoder may therefore not return at the first wrong kind; it has to read on to the end
  // of the text before it reports one.
  auto broken = decodeManifestInto(R"({"collection": [], "documents": [)", r);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("decoding the answer: parse error"))
      << broken.error().message;
}

TEST(ApiJsonTest, TextThatIsNotJSONFails) {
  // Besides plain junk, this covers an empty body, a text that ends too soon, a second value after
  // a complete one, and a literal cut short.
  for (const char* body : {"", "<html><body>Bad Gateway</body></html>", "{\"data\": [", "{} {}", "nul"}) {
    SCOPED_TRACE(body);
    auto r = decodeCollections(body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("decoding the answer: parse error")) << r.error().message;
  }
}

TEST(ApiJsonTest, AnswersWithBadUTF8ReadEachBadByteAsAReplacement) {
  // Symptom: one document name that was not UTF-8 made the whole manifest
  // unreadable, and with it every sync of the collection.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string raw;   // the text's bytes inside the answer's quotes
    std::string want;  // as read
  } cases[] = {
      {"caf\xE9.txt", "caf" + r + ".txt"},              // Latin-1 é
      {"a\xE2\x82" "b", "a" + r + r + "b"},             // a cut-off character
      {"\xED\xA0\x80", r + r + r},                     // an encoded surrogate
      {"\xC0\x80", r + r},                              // an overlong NUL
      {"\xF0\x9F\x98", r + r + r},                     // cut off at the end of the text
      {"ok \xC5\x9E \xF0\x9F\x98\x80", "ok \xC5\x9E \xF0\x9F\x98\x80"},  // valid text is kept
  };
  for (const auto& c : cases) {
    // PrintToString shows the bad bytes as escapes, which keeps the trace readable.
    SCOPED_TRACE(testing::PrintToString(c.raw));
    // The raw bytes are spliced in between the quotes, in a collection field and in a document
    // field, as both have to be repaired.
    auto m = decodeManifest(R"({"collection": {"id": "c1", "name": ")" + c.raw +
                            R"("}, "documents": [{"name": ")" + c.raw + R"(", "chunks": 2}]})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Collection.Name, c.want);
    ASSERT_EQ(m->Documents.size(), 1u);
    EXPECT_EQ(m->Documents[0].Name, c.want);
    // The count stands after the damaged name, so reading it correctly shows the repair did not
    // disturb what follows.
    EXPECT_EQ(m->Documents[0].Chunks, 2);

    auto list = decodeCollections(R"({"data": [{"id": "c1", "owner_name": ")" + c.raw + R"("}]})");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->at(0).OwnerName, c.want);
    EXPECT_EQ(decodeErrorMessage(R"({"error": {"message": ")" + c.raw + R"("}})"), c.want);
  }
  // Outside a text a bad byte is still no JSON.
  EXPECT_FALSE(decodeChanged("{\"changed\": true\xFF}"));
}

TEST(ApiJsonTest, EmbeddingItems) {
  // The second item has neither an index nor any numbers and still decodes; whether the items fit
  // the request is not judged here.
  auto items = decodeEmbeddings(R"({"object": "list", "Data": [
      {"index": 1, "embedding": [0.5, -1, 2e-3], "object": "embedding"},
      {"embedding": []}]})");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Index, 1);
  EXPECT_EQ((*items)[0].Embedding, (std::vector<float>{0.5f, -1.0f, 2e-3f}));
  EXPECT_EQ((*items)[1].Index, 0);  // a missing index reads as 0
  EXPECT_TRUE((*items)[1].Embedding.empty());

  // 1e39 is beyond the largest float, about 3.4e38. "1" is text and not a number. 1e2 equals 100
  // but is not written as an integer, so it is refused as an index.
  for (const char* bad : {R"({"data": [{"embedding": [1e39]}]})", R"({"data": [{"embedding": ["1"]}]})",
                          R"({"data": [{"index": 1e2}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeEmbeddings(bad));
  }
}

TEST(ApiJsonTest, ChangedAndCollections) {
  auto changed = decodeChanged(R"({"Changed": true, "document": {"chunks": 2}})");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  // A null list counts as an empty one and not as an error.
  auto none = decodeCollections(R"({"data": null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto two = decodeCollections(R"({"data": [{"id": "a"}, {"id": "b", "writable": true}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].ID, "b");
  EXPECT_TRUE((*two)[1].Writable);
}

TEST(ApiUrlTest, PercentEncoding) {
  // The two escapes differ in the space, %20 against +, and in $&+:=@, which a path segment keeps
  // and a query value must escape, since & and = separate parameters there and + would read as a
  // space. Text beyond ASCII is escaped byte by byte: ä is C3 A4 in UTF-8.
  struct Case {
    const char* in;
    const char* segment;
    const char* query;
  } cases[] = {
      {"plain-Name_1.~", "plain-Name_1.~", "plain-Name_1.~"},
      {"a b", "a%20b", "a+b"},
      {"dir/file", "dir%2Ffile", "dir%2Ffile"},
      {"q?;,", "q%3F%3B%2C", "q%3F%3B%2C"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"!*'()#%", "%21%2A%27%28%29%23%25", "%21%2A%27%28%29%23%25"},
      {"ä", "%C3%A4", "%C3%A4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapePathSegment(c.in), c.segment);
    EXPECT_EQ(escapeQueryComponent(c.in), c.query);
  }
  // All trailing slashes of the base go, however many, so exactly one is left before the path.
  EXPECT_EQ(joinURL("https://gw/", "/v1"), "https://gw/v1");
  EXPECT_EQ(joinURL("https://gw///", "/v1"), "https://gw/v1");
  EXPECT_EQ(joinURL("https://gw", "/v1"), "https://gw/v1");
}

}  // namespace
}  // namespace kbsync
