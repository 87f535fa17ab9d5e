/*
 * Checks the digest parsing and comparison that the manifest table relies on, then the table
 * itself. The table tests feed listings through Document, call seal, and query the result,
 * covering repeated names, digests kept as text, a restart, and a table large enough for
 * collisions.
 */
#include "kbsync/remote_docs.h"

#include <gtest/gtest.h>

#include <string>

namespace kbsync {
namespace {

std::string usual(char digit) { return "sha256:" + std::string(64, digit); }

TEST(DigestTest, OnlyTheUsualFormBecomesBytes) {
  digestBytes d{};
  ASSERT_TRUE(parseDigest(usual('a'), d));
  EXPECT_EQ(digestText(d), usual('a'));
  const std::string mixed = "sha256:0123456789abcdef" + std::string(48, '0');
  ASSERT_TRUE(parseDigest(mixed, d));
  EXPECT_EQ(digestText(d), mixed);
  // In order: uppercase hex, a letter outside hex, 65 digits, a missing first character, an
  // uppercase prefix, no digits, and nothing at all.
  for (const std::string& odd : {usual('A'), usual('g'), usual('a') + "0", usual('a').substr(1),
                                 "SHA256:" + std::string(64, 'a'), std::string("sha256:"), std::string()}) {
    SCOPED_TRACE(odd);
    digestBytes before{};
    // A nonzero byte makes a partial write visible: a failed parse must leave its output
    // untouched.
    before[0] = 7;
    digestBytes out = before;
    EXPECT_FALSE(parseDigest(odd, out));
    EXPECT_EQ(out, before);
  }
}

TEST(DigestTest, ValuesAreEqualExactlyWhenTheirTextsAre) {
  // The uppercase text would be the same number as hex, yet must differ from usual('a') because it
  // is compared as text.
  const std::string texts[] = {usual('a'), usual('b'), "sha256:" + std::string(64, 'A'), "sha256:earlier", "md5:x",
                               ""};
  for (const auto& a : texts) {
    SCOPED_TRACE(a);
    const digestValue va = digestValue::of(a);
    EXPECT_EQ(va.text(), a);
    EXPECT_EQ(va.empty(), a.empty());
    for (const auto& b : texts) EXPECT_EQ(va == digestValue::of(b), a == b) << b;
  }
}

TEST(RemoteDocsTest, LooksUpTheLaterListingOfEachName) {
  remoteDocs docs;
  auto add = [&](std::string_view name, std::string_view digest, int chunks) {
    docs.Document(RemoteDocView{name, digest, 0, chunks, ""});
  };
  add("a.txt", usual('1'), 1);
  add("b.txt", "sha256:ABC", 2);  // kept as text: compared as text
  add("a.txt", usual('2'), 3);    // the later listing stands
  add("c.txt", usual('3'), 4);
  add("c.txt", "md5:x", 5);  // from the usual form to another
  add("", "", 0);            // a document with no fields
  docs.seal();

  // Six listings, of which one of a.txt and one of c.txt are superseded, leave four names.
  EXPECT_EQ(docs.size(), 4u);
  struct Case {
    std::string name, digest;
    bool listed_with;
    int chunks;
  } cases[] = {
      {"a.txt", usual('2'), true, 3},
      {"a.txt", usual('1'), false, 3},
      {"b.txt", "sha256:ABC", true, 2},
      {"b.txt", "sha256:abc", false, 2},
      {"c.txt", "md5:x", true, 5},
      {"c.txt", usual('3'), false, 5},
      {"", "", true, 0},
      {"d.txt", usual('2'), false, 0},
      {"a.tx", usual('2'), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.digest);
    EXPECT_EQ(docs.lists(c.name, digestValue::of(c.digest)), c.listed_with);
    // A digest built from parsed bytes must match just as one built from text does; the cases with
    // other forms skip this.
    digestBytes d;
    if (parseDigest(c.digest, d)) {
      EXPECT_EQ(docs.lists(c.name, digestValue(d)), c.listed_with);
    }
    // The count depends on the name alone, so a.txt gives 3 even when asked with its superseded
    // digest.
    EXPECT_EQ(docs.chunks(c.name), c.chunks);
    EXPECT_EQ(docs.contains(c.name), c.name != "d.txt" && c.name != "a.tx");
  }
}

TEST(RemoteDocsTest, RestartDropsWhatCameBefore) {
  remoteDocs docs;
  // Reserves room for 16384 records, so the restart is tried on a table that was sized beforehand.
  docs.Expect(1 << 20);
  docs.Document(RemoteDocView{"a.txt", usual('1'), 0, 1, ""});
  docs.Restart();
  docs.Document(RemoteDocView{"b.txt", usual('2'), 0, 2, ""});
  docs.seal();
  EXPECT_FALSE(docs.contains("a.txt"));
  EXPECT_TRUE(docs.lists("b.txt", digestValue::of(usual('2'))));
  EXPECT_EQ(docs.size(), 1u);

  remoteDocs none;
  EXPECT_FALSE(none.contains("a.txt"));  // unsealed and empty
  none.seal();
  EXPECT_FALSE(none.lists("a.txt", digestValue::of(usual('1'))));
}

TEST(RemoteDocsTest, ManyNamesStayFindable) {
  // Enough names for the table to wrap around and for probes to run long.
  remoteDocs docs;
  // 20000 records double to 40000 and round up to 65536 slots.
  constexpr int kNames = 20000;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "d" + std::to_string(i % 100) + "/n" + std::to_string(i) + ".txt";
    docs.Document(RemoteDocView{name, usual("0123456789abcdef"[i % 16]), 0, i, ""});
  }
  docs.seal();
  ASSERT_EQ(docs.size(), static_cast<std::size_t>(kNames));
  // A stride of 7 shares no factor with 16 or 100, so the sample meets every digest digit and
  // every directory.
  for (int i = 0; i < kNames; i += 7) {
    const std::string name = "d" + std::to_string(i % 100) + "/n" + std::to_string(i) + ".txt";
    ASSERT_EQ(docs.chunks(name), i) << name;
    ASSERT_TRUE(docs.lists(name, digestValue::of(usual("0123456789abcdef"[i % 16])))) << name;
  }
  // The name that would come next in the sequence, so it resembles the stored ones but must end at
  // an empty slot.
  EXPECT_FALSE(docs.contains("d0/n20000.txt"));
}

}  // namespace
}  // namespace kbsync
