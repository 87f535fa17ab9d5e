/*
 * Runs the gateway's commands in process through RunCommand and checks the exit status, both
 * output streams and the database they leave. The commands of a test share one database file in
 * the fixture's temporary directory, so a later command sees what an earlier one wrote. Several
 * tests then open that file through Store, to compare what a command printed with what was stored.
 */
#include "gateway/commands.h"

#include "gateway/embedder.h"
#include "gateway/store.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace gateway {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  int status;
  std::string out, err;
};

// Collects both streams in strings, so a test can put `err` in its failure message when the status
// is not the expected one.
Outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = RunCommand(args, out, err);
  return {status, out.str(), err.str()};
}

class CommandsTest : public ::testing::Test {
 protected:
  // The path is the same on every call within a test, which is what lets separate commands work on
  // the same data.
  std::string db() const { return (dir_.path() / "gw.db").string(); }
  testing_util::TempDir dir_;
};

TEST_F(CommandsTest, CreatesCollectionsAndKeysThatTheStoreAccepts) {
  Outcome made = run({"create-collection", "--db", db(), "docs", "--dims", "16", "--model", "local-hash", "--owner", "u1",
                  "--owner-name", "User One", "--server-embeds"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The first output line is the bare id; cutting at the newline lets it be passed on to a later
  // command and compared with the stored grant.
  std::string id = made.out.substr(0, made.out.find('\n'));
  EXPECT_THAT(id, StartsWith("kb_"));

  Outcome key = run({"create-key", "--db", db(), "--owner", "u2", "--grant", "docs=r"});
  ASSERT_EQ(key.status, 0) << key.err;
  std::string k = key.out.substr(0, key.out.find('\n'));
  EXPECT_THAT(k, StartsWith("tkb_"));
  // Random, not a constant.
  Outcome other = run({"create-key", "--db", db(), "--owner", "u2", "--grant", id + "=rw"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out, key.out);

  auto s = Store::Open(db());
  ASSERT_TRUE(s);
  auto info = (*s)->FindKey(k);
  // Two checks before the value is used: that the lookup itself worked, and that it found a key.
  ASSERT_TRUE(info && *info);
  auto grants = (*s)->Grants((*info)->id);
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 1u);
  // The grant was given by name ("docs=r") but is stored under the collection's id; the other key,
  // granted by id with "rw", must not show up here.
  EXPECT_EQ((*grants)[0].collection_id, id);
  EXPECT_FALSE((*grants)[0].writable);
  auto c = (*s)->FindCollection("docs", "");
  ASSERT_TRUE(c && *c);
  EXPECT_TRUE((*c)->server_embeds);
  EXPECT_EQ((*c)->dims, 16);
  EXPECT_EQ((*c)->owner_name, "User One");
}

TEST_F(CommandsTest, RefusesBadCommandLines) {
  // Creates "docs" first, so that the "already exists" case has something to clash with, and
  // "docs=write" fails for its access part and not for a missing collection.
  ASSERT_EQ(run({"create-collection", "--db", db(), "docs", "--dims", "8", "--model", "m"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"frobnicate"}, "unknown command"},
      {{"create-key", "--db", db(), "--owner", "x", "--grant", "docs=write"}, "COLLECTION=r or COLLECTION=rw"},
      {{"create-key", "--db", db(), "--owner", "x", "--grant", "nope=rw"}, "no collection nope"},
      {{"create-key", "--db", db(), "--grant", "docs=rw"}, "owner"},
      {{"create-collection", "--db", db(), "docs", "--dims", "8", "--model", "m"}, "already exists"},
      {{"create-collection", "--db", db(), "x", "--model", "m"}, "--dims"},
      {{"create-collection", "--db", db(), "x", "--dims", "eight", "--model", "m"}, "not a whole number"},
      {{"list"}, "--db"},
      {{"list", "--db", db(), "--colour"}, "unknown option --colour"},
      {{"search", "--db", db(), "docs"}, "COLLECTION and QUERY"},
      {{"serve", "--listen", "nowhere"}, "HOST:PORT"},
      {{"serve", "--listen", "127.0.0.1:0", "--fault", "endpoint=moon"}, "unknown fault endpoint"},
  };
  // Besides the status, the message has to name the actual problem, otherwise a case could pass by
  // failing for another reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(CommandsTest, InitReusesTheCollectionAndAddsAKey) {
  Outcome first = run({"init", "--db", db()});
  Outcome second = run({"init", "--db", db()});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  // The outputs differ because init prints a new key on each of these runs, while the collection
  // stays the same.
  EXPECT_NE(first.out, second.out);
  Outcome given = run({"init", "--db", db(), "--key", "chosen-key"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out, "chosen-key\n");

  auto s = Store::Open(db());
  ASSERT_TRUE(s);
  auto colls = (*s)->Collections();
  ASSERT_TRUE(colls);
  // Three runs of init have gone before, yet there is one collection.
  ASSERT_EQ(colls->size(), 1u);
  EXPECT_EQ((*colls)[0].name, "demo");
  EXPECT_EQ((*colls)[0].dims, 64);
  for (const std::string& out : {first.out, second.out}) {
    // Drops the trailing newline, since the whole output is the key and that newline.
    auto k = (*s)->FindKey(out.substr(0, out.size() - 1));
    ASSERT_TRUE(k && *k) << out;
  }
}

TEST_F(CommandsTest, SearchAndListShowWhatIsStored) {
  ASSERT_EQ(run({"init", "--db", db(), "--dims", "32"}).status, 0);
  {
    auto s = Store::Open(db());
    ASSERT_TRUE(s);
    auto c = (*s)->FindCollection("demo", "");
    ASSERT_TRUE(c && *c);
    for (auto [name, text] : {std::pair{"recipes/bread.md", "Knead the dough and bake the bread"},
                              std::pair{"cars.md", "Changing the oil of a car engine"}}) {
      // The vectors are made with 32 dims to match the --dims given to init; Cosine gives 0 for
      // vectors of different lengths.
      ASSERT_TRUE((*s)->PutDocument((*c)->id, DocMeta{name, "sha256:x", 1, 0, 0}, {{text, EmbedText(text, 32)}}));
    }
  }
  // With a limit of 1 the ranking decides what is printed. The query shares the word "bread" with
  // the first text, and "baking" shares the trigrams " ba" and "bak" with "bake".
  Outcome found = run({"search", "--db", db(), "--limit", "1", "demo", "baking bread"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("recipes/bread.md"));
  EXPECT_THAT(found.out, ::testing::Not(HasSubstr("cars.md")));

  Outcome listed = run({"list", "--db", db()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const char* want : {"demo", "recipes/bread.md", "cars.md", "(personal)"}) EXPECT_THAT(listed.out, HasSubstr(want));
}

}  // namespace
}  // namespace gateway
