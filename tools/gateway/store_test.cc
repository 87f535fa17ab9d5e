/*
 * Checks the store through its public calls, and the embedder whose vectors the store test also
 * uses. Store tests run on an in-memory database, except the one on reopening, which needs a real
 * file in a temporary directory. The embedder is held to properties such as length, norm and
 * ranking rather than to fixed numbers.
 */
#include "gateway/store.h"

#include "gateway/embedder.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gateway {
namespace {

// Leaves the id empty, so CreateCollection has to generate one.
Collection coll(std::string name, std::string project, std::string model, int dims) {
  Collection c;
  c.name = std::move(name);
  c.project = std::move(project);
  c.embed_model = std::move(model);
  c.dims = dims;
  return c;
}

TEST(StoreTest, CreateCollectionRefusesClashes) {
  auto s = Store::Open("");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE((*s)->CreateCollection(coll("docs", "", "m64", 64)));
  struct Case {
    const char* what;
    Collection c;
    bool ok;
  };
  // All cases run in order against one store that already holds "docs" with m64 at 64, so an
  // accepted case stays for those after it. Each refused case breaks one rule: "no dims" names the
  // unused model m0, for instance, so that it cannot fail for clashing with m64.
  const Case cases[] = {
      {"same name, same project", coll("docs", "", "m64", 64), false},
      {"same name, other project", coll("docs", "p", "m64", 64), true},
      {"model already used with other dims", coll("other", "", "m64", 32), false},
      {"no dims", coll("x", "", "m0", 0), false},
      {"no name", coll("", "", "m64", 64), false},
      {"no model", coll("y", "", "", 64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = (*s)->CreateCollection(c.c);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
  }
  // The refused attempt at 32 must not have changed the answer.
  auto dims = (*s)->ModelDims("m64");
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, 64);
}

TEST(StoreTest, FileStoreKeepsEverythingAcrossReopening) {
  testing_util::TempDir dir;
  const std::string path = (dir.path() / "gw.db").string();
  std::string id;
  {
    // This scope closes the first store before the file is opened again. Closing the last
    // connection also moves the contents of the WAL into the main file, the one searched for the
    // key text at the end.
    auto s = Store::Open(path);
    ASSERT_TRUE(s) << s.error().message;
    auto c = (*s)->CreateCollection(coll("docs", "", "m4", 4));
    ASSERT_TRUE(c) << c.error().message;
    id = c->id;
    ASSERT_TRUE((*s)->AddKey("secret", "ann", "", {{id, true}}));
    // The DocMeta says 0 chunks while two are passed; the count of 2 expected below shows that the
    // store counts for itself.
    auto put = (*s)->PutDocument(id, DocMeta{"a.md", "sha256:1", 10, 0, 0},
                                 {{"first", EmbedText("first", 4)}, {"second", EmbedText("second", 4)}});
    ASSERT_TRUE(put) << put.error().message;
  }
  auto s = Store::Open(path);
  ASSERT_TRUE(s) << s.error().message;
  auto key = (*s)->FindKey("secret");
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->owner, "ann");
  auto docs = (*s)->Documents(id);
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0].chunks, 2);
  auto chunks = (*s)->Chunks(id);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  // Exact equality is right here: the floats go through the blob byte for byte.
  EXPECT_EQ((*chunks)[1].vector, EmbedText("second", 4));
  // Only a hash of the key is kept in the file.
  EXPECT_THAT(testing_util::ReadFile(path), ::testing::Not(::testing::HasSubstr("secret")));
}

TEST(StoreTest, AddKeyRefusesGrantsOnUnknownCollectionsAndKeepsNothing) {
  auto s = Store::Open("");
  ASSERT_TRUE(s);
  // AddKey inserts the key before it looks at the grants, so only the rollback can make the lookup
  // below come back empty.
  EXPECT_FALSE((*s)->AddKey("k", "ann", "", {{"kb_missing", true}}));
  auto found = (*s)->FindKey("k");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST(EmbedderTest, GivesStableUnitVectorsThatRankRelatedTextsHigher) {
  // Empty and blank texts must give unit vectors too, and so must a single dimension, where the
  // only values possible are about 1 or -1.
  for (int dims : {1, 8, 64, 1024}) {
    SCOPED_TRACE(dims);
    for (const char* text : {"", "   ", "Hello, world", "Grüße aus Köln"}) {
      std::vector<float> v = EmbedText(text, dims);
      ASSERT_EQ(v.size(), static_cast<size_t>(dims));
      double norm = 0;
      for (float x : v) norm += static_cast<double>(x) * x;
      EXPECT_NEAR(norm, 1.0, 1e-5) << text;
      EXPECT_EQ(v, EmbedText(text, dims));
    }
  }
  auto e = [](const char* t) { return EmbedText(t, 256); };
  EXPECT_FLOAT_EQ(Cosine(e("The Quick Brown Fox"), e("the quick brown fox")), 1.0f);
  EXPECT_GT(Cosine(e("how to file a tax return"), e("filing tax returns")),
            Cosine(e("how to file a tax return"), e("planting tomatoes in spring")));
  // Vectors of different lengths, 256 against 255, compare as 0 instead of being read past the
  // shorter end.
  EXPECT_EQ(Cosine(e("a"), std::vector<float>(255, 1.0f)), 0.0f);
}

}  // namespace
}  // namespace gateway
