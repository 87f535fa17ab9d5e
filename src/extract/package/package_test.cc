/*
 * Exercises the package layer on archives built in memory: which bytes open, how members are found
 * and read, where inflation stops, and how numbered parts and relationship targets come out. The
 * bytes come from MakeZip, StoredZip or compoundFile and go to openZip, or to the open helper
 * where the default bounds will do. A Package reads those bytes in place, so each archive string
 * is a named object that lives longer than its package. A package also keeps a running count of
 * what it inflated, so in the budget tests the order of reads decides which one is refused.
 * Table-driven tests name the row through SCOPED_TRACE, so a failure shows which input caused it.
 */
#include "extract/package/package.h"

#include "testing/stored_zip.h"
#include "testing/zip_fixture.h"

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

// Member limits and package budgets below are whole multiples of this because the error texts
// print them in MiB: 3 * kMiB reads as "3 MiB".
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The package reads `zip` in place, so `zip` must outlive it.
Package open(const std::string& zip) {
  // The streamed message is evaluated only when the expectation fails, so error() is not touched
  // on a package that opened.
  auto pkg = openZip(zip);
  EXPECT_TRUE(pkg) << pkg.error().message;
  return std::move(*pkg);
}
// Without this overload a temporary, as in open(MakeZip(...)), would bind to the const reference
// and be destroyed while the package still pointed into it. Deleted, such a call does not compile.
Package open(std::string&&) = delete;

TEST(PackageTest, OpenRefusesWhatIsNoZip) {
  const std::string good = MakeZip({{"a.xml", "<a/>"}});
  // A zip is found from its end: the end-of-directory record takes 22 bytes when it has no
  // comment, so cutting 30 removes it and the tail of the directory before it. The first 30 bytes
  // alone are just the fixed part of a local header.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "just some text, long enough to look for a directory"},
      {"local header only", good.substr(0, 30)},
      {"no central directory", good.substr(0, good.size() - 30)},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    auto pkg = openZip(data);
    ASSERT_FALSE(pkg);
    EXPECT_FALSE(pkg.error().message.empty());
  }
  // Only this wording is pinned. The truncated archives above may fail with another libzip
  // message, so there it is enough that one is given.
  EXPECT_EQ(openZip("no zip at all").error().message, "not a zip archive");
}

// A compound file: the header's magic and sector shift, then one directory
// sector of 128-byte entries, each a UTF-16LE name, its length and a type
// (2: stream, 5: root), at `padding` bytes past the header.
std::string compoundFile(const std::vector<std::pair<std::string, int>>& entries, std::size_t padding = 0) {
  std::string f("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // The header fills exactly one 512-byte sector, so entries appended without padding start at
  // offset 512.
  f.resize(512, '\0');
  // The field holds a power of two: 1 << 9 is 512. It is little-endian, so the zero byte after it
  // completes the value.
  f[0x1E] = 9;  // 512-byte sectors
  f.append(padding, '\0');
  for (const auto& [name, type] : entries) {
    // The zero fill supplies the high byte of each UTF-16 unit and the terminator, so the loop
    // below writes every second byte. This holds for ASCII names of up to 31 characters, which
    // with the terminator fill the 64-byte name field.
    std::string entry(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) entry[2 * i] = name[i];
    // The length is in bytes and counts the two-byte terminator: "EncryptionInfo" has 14
    // characters and gives 30.
    entry[64] = static_cast<char>(2 * name.size() + 2);
    entry[66] = static_cast<char>(type);
    f += entry;
  }
  return f;
}

// Password-protected Office Open XML files are compound files, not zips;
// they were reported as "not a zip archive".
TEST(PackageTest, EncryptedOfficeFiles) {
  const std::pair<std::string, int> root{"Root Entry", 5}, info{"EncryptionInfo", 2},
      package{"EncryptedPackage", 2};
  // Detection needs the magic, both names, the stream type and entries on 128-byte places, and the
  // refused rows each lack one of these. In the later-sector row the first four entries fill 512
  // bytes, so the two names that matter fall into the next sector. Padding of 64 puts the entries
  // at 576, 704 and 832, half an entry off their places.
  const struct {
    const char* what;
    std::string data;
    std::string want;
  } cases[] = {
      {"an encrypted package", compoundFile({root, info, package}), "encrypted: this file needs a password"},
      {"in a later sector", compoundFile({root, {"WordDocument", 2}, {"x", 2}, {"y", 2}, info, package}, 1024),
       "encrypted: this file needs a password"},
      {"another compound file (an old Word document)", compoundFile({root, {"WordDocument", 2}}),
       "not a zip archive"},
      {"the package without its encryption info", compoundFile({root, package}), "not a zip archive"},
      {"names that are storages, not streams", compoundFile({root, {"EncryptionInfo", 1}, {"EncryptedPackage", 1}}),
       "not a zip archive"},
      {"names off the entries' places", compoundFile({root, info, package}, 64), "not a zip archive"},
      {"the names without the magic", compoundFile({root, info, package}).replace(0, 1, "X"), "not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pkg = openZip(c.data);
    ASSERT_FALSE(pkg);
    EXPECT_EQ(pkg.error().message, c.want);
  }
}

// The fuzz targets of packaged formats write their zips by hand from member
// lists; a mistake there would leave them fuzzing only the refusals.
TEST(PackageTest, HandWrittenZipsOpen) {
  // The line break before a mark belongs to the mark, so the first member of the first row is
  // "<a/>" without one. A break at the very end of the text stays in the content, as in "y\n".
  const struct {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"two members", "@@ a.xml\n<a/>\n@@ b/c.txt\nline one\nline two", {{"a.xml", "<a/>"}, {"b/c.txt", "line one\nline two"}}},
      {"empty members", "@@ empty\n@@ last", {{"empty", ""}, {"last", ""}}},
      {"text before the first member", "junk\n@@ x\ny\n", {{"x", "y\n"}}},
      {"a mark inside a line", "@@ x\nnot @@ y\n", {{"x", "not @@ y\n"}}},
      {"no members", "nothing here", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto members = testing_util::MembersFromText(c.text);
    EXPECT_EQ(members, c.want);
    const std::string zip = testing_util::StoredZip(members);
    auto pkg = openZip(zip);
    if (members.empty()) continue;  // libzip refuses an archive of nothing
    ASSERT_TRUE(pkg) << pkg.error().message;
    // The loop indexes both lists with the same i, so their sizes must agree first. Entries come
    // in directory order, which is also the order of the member list.
    ASSERT_EQ(pkg->entries().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto got = readMember(*pkg, i);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, members[i].second);
    }
  }
}

TEST(PackageTest, MemberNamesMatchExactly) {
  const std::string zip = MakeZip({
      {"word/document.xml", "main"},
      {"word/empty.xml", ""},
      {"dir\\back.xml", "backslash"},
      {"/abs.xml", "absolute"},
  });
  Package pkg = open(zip);
  // An absent name gives nullopt and an empty member gives "", so the table tells the two apart.
  // Case, a backslash and a leading slash all count as part of the name.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"word/document.xml", "main"},
      {"Word/document.xml", std::nullopt},
      {"word/DOCUMENT.xml", std::nullopt},
      {"word/empty.xml", ""},
      {"dir/back.xml", std::nullopt},
      {"dir\\back.xml", "backslash"},
      {"abs.xml", std::nullopt},
      {"/abs.xml", "absolute"},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    // Absence is not an error: the result holds a value even for a missing name, and the optional
    // inside it is compared with the wanted one.
    auto got = member(pkg, name);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, want);
  }
}

TEST(PackageTest, FirstOfEqualNamesWins) {
  // The second member is stored under a.xml as well, so the directory lists that name twice with
  // different content.
  const std::string zip = MakeZip({
      {.name = "a.xml", .data = "first"},
      {.name = "b.xml", .data = "second", .storedName = "a.xml"},
  });
  Package pkg = open(zip);
  auto got = member(pkg, "a.xml");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "first");
}

// The bound counts what comes out, not what the entry declares: a member
// declaring ten bytes is still stopped one byte past the bound.
TEST(PackageTest, InflationBound) {
  // The two sizes sit on either side of the bound: exactly 1 MiB must pass, and one byte more is
  // the smallest size that must be refused.
  const std::string exact(kMiB, 'x');
  const std::string over(kMiB + 1, 'x');
  const std::string zip = MakeZip({
      {.name = "exact.xml", .data = exact},
      {.name = "over.xml", .data = over},
      {.name = "lying.xml", .data = over, .declaredSize = 10},
      {.name = "lying-small.xml", .data = "0123456789abc", .declaredSize = 3},
      {.name = "stored.xml", .data = over, .stored = true},
  });
  Package pkg = open(zip);
  auto got = readMember(pkg, 0, kMiB);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), exact.size());
  // These are the members whose real content is one byte too long: deflated, deflated with a false
  // declared size, and stored. Entry indexes follow the order of the list above.
  for (std::size_t i : {1, 2, 4}) {
    SCOPED_TRACE(pkg.entries()[i].name);
    got = readMember(pkg, i, kMiB);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, pkg.entries()[i].name + " inflates past 1 MiB");
  }
  // A false declared size alone is no reason to refuse: this entry declares 3 bytes, and all 13
  // are returned because they stay under the limit.
  got = readMember(pkg, 3, kMiB);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "0123456789abc");
}

// Entries may share their compressed data, so a package is bounded as a
// whole too: reading the same member again and again stops at the budget.
TEST(PackageTest, PackageBudget) {
  const std::string zip = MakeZip({{"big.xml", std::string(kMiB, 'x')}});
  auto pkg = openZip(zip, 3 * kMiB);
  ASSERT_TRUE(pkg);
  // Three reads of 1 MiB use up the 3 MiB exactly, which is still allowed. Only the fourth would
  // pass the budget.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(member(*pkg, "big.xml"));
  auto got = member(*pkg, "big.xml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, base::Code::Unsupported);
  // The text names the budget given to openZip, not the default of 2048 MiB.
  EXPECT_EQ(got.error().message, "unsupported: the package inflates past 3 MiB at big.xml");
  EXPECT_EQ(member(*pkg, "big.xml").error().message, got.error().message);
}

// A member refused for its size still spends the budget, so a package naming
// one bomb member in many places inflates it only until the budget is gone;
// after that nothing more is inflated at all.
TEST(PackageTest, RefusedReadsSpendTheBudget) {
  const std::string zip = MakeZip({{"bomb.xml", std::string(2 * kMiB, 'x')}, {"small.xml", "<a/>"}});
  auto pkg = openZip(zip, 3 * kMiB);
  ASSERT_TRUE(pkg);
  // Each refused read stops after limit + 1 bytes, 1048577, so two of them spend 2097154 of
  // 3145728. The 1048574 left are fewer than a third read needs to reach its own limit, so the
  // package budget refuses it first and the message changes.
  for (int i = 0; i < 2; ++i) {
    auto got = readMember(*pkg, 0, kMiB);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "bomb.xml inflates past 1 MiB");
  }
  auto got = readMember(*pkg, 0, kMiB);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "unsupported: the package inflates past 3 MiB at bomb.xml");
  // Taken before the last read, so the comparison at the end shows that the refused small.xml
  // added nothing to the count.
  const std::int64_t spent = pkg->inflated();
  EXPECT_GE(spent, 3 * kMiB);
  got = readMember(*pkg, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "unsupported: the package inflates past 3 MiB at small.xml");
  EXPECT_EQ(pkg->inflated(), spent);
}

// Packages opened from one file share its count: what one inflated is gone
// for the next, whatever their own budgets.
TEST(PackageTest, SharedCountAcrossPackages) {
  const std::string zip = MakeZip({{"big.xml", std::string(kMiB, 'x')}, {"small.xml", "<a/>"}});
  // Leaves 1.5 MiB of the shared bound. The first package's big.xml takes 1 MiB, the four bytes of
  // small.xml still fit, and the second big.xml does not fit in the remaining half. Declared
  // before the packages because they keep a pointer to it.
  Inflated shared{.bytes = kMaxArchiveBytes - 3 * kMiB / 2};
  auto first = openZip(zip, kMaxPackageBytes, &shared);
  ASSERT_TRUE(first);
  ASSERT_TRUE(member(*first, "big.xml"));
  auto second = openZip(zip, kMaxPackageBytes, &shared);
  ASSERT_TRUE(second);
  ASSERT_TRUE(member(*second, "small.xml"));
  auto got = member(*second, "big.xml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, base::Code::Unsupported);
  EXPECT_EQ(got.error().message, "unsupported: the file inflates past 2 GiB at big.xml");
  // The read that crossed the bound is counted too, so the total ends above the limit and stays
  // there for both packages.
  EXPECT_GT(shared.bytes, kMaxArchiveBytes);
  // Spent, the count refuses before anything is inflated.
  EXPECT_EQ(member(*first, "small.xml").error().message, "unsupported: the file inflates past 2 GiB at small.xml");
}

TEST(PackageTest, UnreadableMembers) {
  // A fixed generator gives the same bytes on every run. They hardly compress, so the deflated
  // data is long enough to hold the offsets damaged below; unsigned overflow wraps by definition.
  std::string noise;
  for (unsigned x = 1; noise.size() < 4000;)
    noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  // The name takes 5 bytes, so the data begins at offset 35 and bytes 40 to 49 lie inside it. XOR
  // changes them without moving anything, and the directory stays valid.
  std::string damaged = MakeZip({{.name = "d.xml", .data = noise}});
  // Inside the deflated data of the only member, after its 30-byte header
  // and name: the stream breaks or its checksum stops matching.
  for (std::size_t i = 40; i < 50; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  // Opening succeeds because only the directory is read then; the damage shows when the member is
  // inflated.
  Package bad = open(damaged);
  auto got = member(bad, "d.xml");
  ASSERT_FALSE(got);
  // Only the prefix is checked, since the reason depends on whether the stream breaks or the
  // checksum differs.
  EXPECT_THAT(got.error().message, HasSubstr("d.xml: "));

  const std::string zip = MakeZip({
      {.name = "secret.xml", .data = "<a/>", .encrypted = true},
      {.name = "odd.xml", .data = "<a/>", .method = 97},
  });
  Package pkg = open(zip);
  const std::pair<const char*, const char*> cases[] = {
      {"secret.xml", "secret.xml is encrypted"},
      {"odd.xml", "odd.xml uses an unsupported compression method"},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    got = member(pkg, name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, want);
  }
}

TEST(PackageTest, NumberedInNumericOrder) {
  const std::string none;
  // Left out are the name with a further '/', the one without digits, the upper-case extension and
  // those outside the prefix. slideLayout7 stays, because only the end of the remainder must be
  // digits.
  const std::string zip = MakeZip({
      {"ppt/slides/slide10.xml", none},
      {"ppt/slides/slide9.xml", none},
      {"ppt/slides/slide2/slide5.xml", none},
      {"ppt/slides/_rels/slide9.xml.rels", none},
      {"ppt/slides/slide.xml", none},
      {"ppt/slides/slide3.XML", none},
      {"ppt/slides/slide0001.xml", none},
      {"ppt/slides/slide99999999999999999999999.xml", none},
      {"ppt/slides/slideLayout7.xml", none},
      {"ppt/slideMasters/slide4.xml", none},
  });
  Package pkg = open(zip);
  // Sorted by value: 1, 7, 9, 10, then a number too large for 64 bits, which must still come last
  // and not wrap round to a small one.
  EXPECT_THAT(numbered(pkg, "ppt/slides/slide"),
              ElementsAre("ppt/slides/slide0001.xml", "ppt/slides/slideLayout7.xml", "ppt/slides/slide9.xml",
                          "ppt/slides/slide10.xml", "ppt/slides/slide99999999999999999999999.xml"));
}

TEST(PackageTest, ResolveTarget) {
  // Only one leading '/' is dropped, so "//x.xml" keeps the other. From "ppt/", the first ".."
  // removes "ppt" and the other two stay in front, giving a name that no member matches. "xl"
  // shows that the folder may come without its closing slash.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"word/", "/word/document.xml", "word/document.xml"},
      {"word/", "//x.xml", "/x.xml"},
      {"ppt/slides/", "../notesSlides/notesSlide1.xml", "ppt/notesSlides/notesSlide1.xml"},
      {"ppt/slides/", "./a//b/./c.xml", "ppt/slides/a/b/c.xml"},
      {"ppt/", "../../../etc/passwd", "../../etc/passwd"},
      {"", "a.xml", "a.xml"},
      {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"word/", "media/a%20b.png", "word/media/a%20b.png"},
  };
  for (const auto& [dir, target, want] : cases) {
    SCOPED_TRACE(std::string(dir) + " + " + target);
    EXPECT_EQ(resolveTarget(dir, target), want);
  }
}

TEST(PackageTest, Relationships) {
  // Six relationships give four ids: rId3 is external and left out, and the second rId1 replaces
  // the first. Two share the type image, so byType keeps the later b.png while byID keeps both.
  // "plain" has no '/', so the whole type is its key.
  const std::string slide_rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://x/relationships/slideLayout\" "
      "Target=\"../slideLayouts/l1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/relationships/notesSlide\" "
      "Target=\"../notesSlides/n1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/relationships/hyperlink\" Target=\"https://example.org/\" "
      "TargetMode=\"External\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://x/relationships/image\" Target=\"/ppt/media/a.png\"/>"
      "<Relationship Id=\"rId5\" Type=\"http://x/relationships/image\" Target=\"../media/b.png\"/>"
      "<Relationship Id=\"rId1\" Type=\"plain\" Target=\"later.xml\"/>"
      "</Relationships>";
  // The second part breaks off inside a tag after one complete relationship, which must survive.
  // "_rels/.rels" belongs to the package itself, whose part name is empty.
  const std::string zip = MakeZip({
      {"ppt/slides/_rels/slide1.xml.rels", slide_rels},
      {"ppt/slides/_rels/slide2.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"a.xml\"/><broken"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
  });
  Package pkg = open(zip);
  const Relationships r = rels(pkg, "ppt/slides/slide1.xml");
  EXPECT_EQ(r.byID.size(), 4u);
  EXPECT_EQ(r.byID.at("rId1"), "ppt/slides/later.xml");
  EXPECT_EQ(r.byID.at("rId2"), "ppt/notesSlides/n1.xml");
  EXPECT_EQ(r.byID.count("rId3"), 0u);
  EXPECT_EQ(r.byID.at("rId4"), "ppt/media/a.png");
  EXPECT_EQ(r.byType.at("notesSlide"), "ppt/notesSlides/n1.xml");
  EXPECT_EQ(r.byType.at("image"), "ppt/media/b.png");
  EXPECT_EQ(r.byType.at("plain"), "ppt/slides/later.xml");
  EXPECT_EQ(r.byType.count("hyperlink"), 0u);

  const Relationships broken = rels(pkg, "ppt/slides/slide2.xml");
  EXPECT_EQ(broken.byID.size(), 1u);
  EXPECT_EQ(broken.byID.at("rId1"), "ppt/slides/a.xml");
  // A relationship without a Type is still recorded, under the empty key.
  EXPECT_EQ(broken.byType.at(""), "ppt/slides/a.xml");

  EXPECT_EQ(rels(pkg, "").byID.at("rId1"), "word/document.xml");
  EXPECT_TRUE(rels(pkg, "ppt/slides/slide3.xml").byID.empty());
}

// A present but empty member is not an absent one, and walks to nothing.
TEST(PackageTest, EmptyMemberWalksToNothing) {
  const std::string zip = MakeZip({{"empty.xml", ""}});
  Package pkg = open(zip);
  auto got = member(pkg, "empty.xml");
  // Two checks in one: the read succeeded, and the optional inside holds a string, though an empty
  // one.
  ASSERT_TRUE(got && *got);
  int events = 0;
  // The lambda returns nothing, so this also goes through the branch of walkXML for handlers
  // without a status.
  EXPECT_TRUE(walkXML(**got, [&](const xmlEvent&) { ++events; }));
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace extract
