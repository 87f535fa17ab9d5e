#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/package/package.h"
#include "extract/readers.h"
#include "testing/corpus.h"
#include "testing/zip_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_util::MakeZip;
using testing_util::ZipMember;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Each part as "name: text" or "name ! error", for whole-result comparisons.
std::vector<std::string> describe(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const Part& p : parts) out.push_back(p.Err ? p.Name + " ! " + p.Err->message : p.Name + ": " + p.Text);
  return out;
}

base::Result<std::vector<Part>> readZip(const std::string& zip, const Options& options = {}) {
  return Bytes(base::Context::Background(), "a.zip", zip, options);
}

std::vector<std::string> readParts(const std::string& zip, const Options& options = {}) {
  auto parts = readZip(zip, options);
  EXPECT_TRUE(parts) << parts.error().message;
  return parts ? describe(*parts) : std::vector<std::string>{};
}

TEST(ArchiveTest, SkipName) {
  const std::pair<const char*, bool> cases[] = {
      {"__MACOSX/._notes.txt", true},
      {"__MACOSX/notes.txt", true},
      {"docs/__MACOSX/notes.txt", false},  // only at the top, as the archiver puts it
      {"__macosx/notes.txt", false},
      {"._notes.txt", true},
      {"docs/._notes.txt", true},
      {"docs\\._notes.txt", true},
      {"~$draft.docx", true},
      {"a\\b\\~$draft.docx", true},
      {".DS_Store", true},
      {"x/.DS_Store", true},
      {".ds_store", false},
      {"Thumbs.db", true},
      {"thumbs.db", false},
      {"desktop.ini", true},
      {"Desktop.ini", false},
      {"._", true},
      {"notes.txt", false},
      {"my._notes.txt", false},
      {"Thumbs.db/notes.txt", false},
      {"", false},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(skipName(name), want);
  }
}

// Folders, system litter and formats without a reader leave no trace; only
// the one readable member comes back.
TEST(ArchiveTest, OnlyReadableMembersBecomeParts) {
  const std::string zip = MakeZip({
      {.name = "docs/", .data = ""},
      {.name = "__MACOSX/._notes.txt", .data = "fork"},
      {.name = ".DS_Store", .data = "finder"},
      {.name = "docs/Thumbs.db", .data = "thumbs"},
      {.name = "~$draft.docx", .data = "lock"},
      {.name = "._notes.txt", .data = "apple double"},
      {.name = "README", .data = "no extension"},
      {.name = "data.bin", .data = "unknown extension"},
      {.name = "folder.txt", .data = "marked as a folder", .attributes = 0x10},
      {.name = "docs/notes.txt", .data = "Water the tomatoes.\n"},
  });
  EXPECT_THAT(readParts(zip), ElementsAre("docs/notes.txt: Water the tomatoes.\n"));
}

TEST(ArchiveTest, NothingReadableIsNoText) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no entries", "PK\x05\x06" + std::string(18, '\0')},
      {"only unreadable entries", MakeZip({{"README", "x"}, {"a.bin", "y"}, {"__MACOSX/b.txt", "z"}})},
  };
  for (const auto& [what, zip] : cases) {
    SCOPED_TRACE(what);
    auto parts = readZip(zip);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().code, base::Code::NoText);
    EXPECT_EQ(parts.error().message, "no text in it");
  }
}

// The archive's own order, not sorted; members named by their cleaned path,
// and names that clean to the same path kept apart.
TEST(ArchiveTest, MembersInDirectoryOrderUnderCleanNames) {
  const std::string zip = MakeZip({
      {"zeta.txt", "last letter"},
      {"docs\\a.txt", "backslashes"},
      {"../../x.txt", "climbing out"},
      {"/etc/passwd.txt", "absolute"},
      {"C:\\Windows\\win.txt", "drive"},
      {"./a//b/../c.txt", "dots"},
      {"f1.txt", "hello world4"},
      {"../../../f1.txt", "hello world5"},
      {"f1 (2).txt", "already numbered"},
      {"README.md/..", "no name left"},
  });
  EXPECT_THAT(readParts(zip),
              ElementsAre("zeta.txt: last letter\n", "docs/a.txt: backslashes\n", "x.txt: climbing out\n",
                          "etc/passwd.txt: absolute\n", "C:/Windows/win.txt: drive\n", "a/c.txt: dots\n",
                          "f1.txt: hello world4\n", "f1 (2).txt: hello world5\n",
                          "f1 (2) (2).txt: already numbered\n"));
}

TEST(ArchiveTest, MembersThatCannotBeReadArePartsWithReasons) {
  const std::string zip = MakeZip({
      {.name = "secret.txt", .data = "hidden", .encrypted = true},
      {.name = "odd.txt", .data = "x", .method = 97},
      {.name = "blank.txt", .data = " \n\t\n"},
      {.name = "inner.zip", .data = "not an archive at all"},
      {.name = "ok.txt", .data = "fine"},
  });
  EXPECT_THAT(readParts(zip),
              ElementsAre("secret.txt ! secret.txt is encrypted",
                          "odd.txt ! odd.txt uses an unsupported compression method",
                          "blank.txt ! no text in it", "inner.zip ! not a zip archive", "ok.txt: fine\n"));
}

TEST(ArchiveTest, DeclaredSizeOverTheLimit) {
  Options options;
  options.MaxBytes = 10 * kMiB;
  const std::string zip = MakeZip({
      {.name = "big.txt", .data = "small really", .declaredSize = 12 * kMiB},
      {.name = "exact.txt", .data = "at the limit", .declaredSize = 10 * kMiB},
      {.name = "after.txt", .data = "still read"},
  });
  const auto got = readParts(zip, options);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "big.txt ! unsupported: 12 MiB is over the limit");
  EXPECT_EQ(got[1], "exact.txt: at the limit\n");
  EXPECT_EQ(got[2], "after.txt: still read\n");
}

// Sizes declared falsely small do not let a member inflate past the file
// size limit, nor past the 512 MiB bound.
TEST(ArchiveTest, MembersInflatingPastTheLimitAreRefused) {
  Options options;
  options.MaxBytes = kMiB;
  const std::string zip = MakeZip({
      {.name = "liar.txt", .data = std::string(kMiB + 1, 'a'), .declaredSize = 10},
      {.name = "honest.txt", .data = std::string(kMiB, 'b')},
  });
  const auto got = readParts(zip, options);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "liar.txt ! liar.txt inflates past 1 MiB");
  EXPECT_THAT(got[1], HasSubstr("honest.txt: bbbb"));
}

// Ten members declared at 250 MiB each: eight fit in 2 GiB, the ninth
// passes it and ends the walk, the tenth is never looked at.
TEST(ArchiveTest, DeclaredSizesAddUpPastTwoGiB) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 10; ++i) {
    members.push_back({.name = "m" + std::to_string(i) + ".txt",
                       .data = "member " + std::to_string(i),
                       .declaredSize = 250 * kMiB});
  }
  const auto got = readParts(MakeZip(members));
  ASSERT_EQ(got.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], fmt::format("m{}.txt: member {}\n", i, i));
  EXPECT_EQ(got[8], "m8.txt ! unsupported: the archive inflates past 2 GiB");
}

TEST(ArchiveTest, OnlyTheFirstTenThousandEntriesAndOneOutcomeForTheRest) {
  // A part for each entry past the cap made an archive of a million empty
  // entries a million ledger rows on every run.
  std::vector<ZipMember> members;
  members.push_back({.name = "folder/", .data = ""});  // counted, though never read
  for (int i = 1; i < 10005; ++i) members.push_back({"n" + std::to_string(i) + ".txt", "x", true});
  members.push_back({"late.bin", "unknown formats too", true});
  const auto got = readParts(MakeZip(members));
  ASSERT_EQ(got.size(), 10000u);
  EXPECT_EQ(got[0], "n1.txt: x\n");
  EXPECT_EQ(got[9998], "n9999.txt: x\n");
  EXPECT_EQ(got[9999], "n10000.txt ! unsupported: read the first 10,000 of 10,006 entries");
}

// Many directory entries pointing at one compressed stream: a small file
// that would inflate to gigabytes. Refused before anything is inflated.
TEST(ArchiveTest, OverlappingMembersAreRefused) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("copy" + std::to_string(i) + ".txt");
  const std::string zip = testing_util::OverlappingZip(names, std::string(4 * kMiB, 'a'));
  ASSERT_LT(zip.size(), 200 * 1024u);
  auto parts = readZip(zip);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().code, base::Code::Unsupported);
  EXPECT_EQ(parts.error().message,
            "unsupported: the archive's members overlap one another, as in a zip bomb");

  // One entry alone is an honest archive.
  EXPECT_THAT(readParts(testing_util::OverlappingZip({"one.txt"}, "just one")),
              ElementsAre("one.txt: just one\n"));
}

TEST(ArchiveTest, NestedArchivesThreeDeep) {
  const std::string d = MakeZip({{"deepest.txt", "too deep"}});
  const std::string c = MakeZip({{"c.txt", "third level"}, {"d.zip", d}});
  const std::string b = MakeZip({{"b.txt", "second level"}, {"c.zip", c}});
  const std::string a = MakeZip({{"b.zip", b}, {"a.txt", "first level"}});
  EXPECT_THAT(readParts(a), ElementsAre("b.zip!/b.txt: second level\n", "b.zip!/c.zip!/c.txt: third level\n",
                                        "b.zip!/c.zip!/d.zip ! unsupported: archives nested more than 3 deep",
                                        "a.txt: first level\n"));
}

// What members actually inflate to counts once for the whole nest: a
// nested archive cannot spend the limit again. The count is started close to
// the limit here instead of inflating two gigabytes.
TEST(ArchiveTest, InflatedBytesAreCountedAcrossNestedArchives) {
  const std::string inner = MakeZip({{"one.txt", std::string(600, 'a')}, {"two.txt", std::string(600, 'b')}});
  const std::string outer =
      MakeZip({{"first.txt", std::string(100, 'c')}, {"inner.zip", inner}, {"last.txt", "z"}});
  const Options options;
  Inflated inflated{.bytes = kMaxArchiveBytes - static_cast<std::int64_t>(100 + inner.size() + 600 + 300)};
  const Input in{.ctx = base::Context::Background(),
                 .name = "outer.zip",
                 .data = outer,
                 .options = options,
                 .depth = 0,
                 .inflated = &inflated};
  auto parts = zipParts(in);
  ASSERT_TRUE(parts) << parts.error().message;
  const auto got = describe(*parts);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0], ::testing::StartsWith("first.txt: ccc"));
  EXPECT_THAT(got[1], ::testing::StartsWith("inner.zip!/one.txt: aaa"));
  EXPECT_EQ(got[2], "inner.zip!/two.txt ! unsupported: the archive inflates past 2 GiB");
  EXPECT_GT(inflated.bytes, kMaxArchiveBytes);
}

// Packages in an archive (here a book repeating one page) spend the same
// count: ten thousand of them cannot each inflate a package's budget.
TEST(ArchiveTest, PackagesInsideArchivesDrawOnTheFilesCount) {
  const std::string page = "<html><body><p>" + std::string(2000, 'w') + "</p></body></html>";
  std::string spine;
  for (int i = 0; i < 50; ++i) spine += "<itemref idref=\"p\"/>";
  const std::string book = MakeZip({
      {"META-INF/container.xml",
       "<container><rootfiles><rootfile full-path=\"p.opf\"/></rootfiles></container>"},
      {"p.opf", "<package><manifest><item id=\"p\" href=\"p.html\"/></manifest><spine>" + spine +
                    "</spine></package>"},
      {"p.html", page},
  });
  const std::string outer = MakeZip({{"book.epub", book}, {"after.txt", "not read"}});
  const Options options;
  Inflated inflated{.bytes = kMaxArchiveBytes - static_cast<std::int64_t>(book.size() + 20 * page.size())};
  const Input in{.ctx = base::Context::Background(),
                 .name = "outer.zip",
                 .data = outer,
                 .options = options,
                 .depth = 0,
                 .inflated = &inflated};
  auto parts = zipParts(in);
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_THAT(describe(*parts),
              ElementsAre("book.epub ! unsupported: the file inflates past 2 GiB at p.html"));
}

// Cut anywhere, an archive is refused or read in part, never a crash.
TEST(ArchiveTest, TruncatedAtEveryLength) {
  const std::string inner = MakeZip({{"in.txt", "inner text"}});
  const std::string zip = MakeZip({{"a.txt", std::string(300, 'a')}, {"inner.zip", inner}, {"b.md", "# B"}});
  for (std::size_t n = 0; n < zip.size(); ++n) {
    SCOPED_TRACE(n);
    auto parts = readZip(zip.substr(0, n));
    if (!parts) {
      EXPECT_FALSE(parts.error().message.empty());
      continue;
    }
    for (const Part& p : *parts) EXPECT_TRUE(p.Err || !p.Text.empty());
  }
}

// Real archives and books, the hostile ones under broken/ included (a zip
// quine, a nested bomb, a truncated archive): each expected string appears
// within one line of some part, and a "skip" row yields no text at all.
TEST(ArchiveTest, Corpus) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    const std::string ext = Ext(doc.file);
    if (ext != "zip" && ext != "epub") continue;
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    if (!doc.readable) {
      if (!parts) {
        EXPECT_FALSE(parts.error().message.empty());
        continue;
      }
      for (const Part& p : *parts) EXPECT_TRUE(p.Err) << p.Name << ": " << p.Text;
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string text;
    for (const Part& p : *parts) text += p.Text;
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(text, doc.expected));
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
