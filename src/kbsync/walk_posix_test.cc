/*
 * Runs the walk over real trees in temporary folders, then checks the parts around it: patterns,
 * hashing, reading with a digest, and path containment. Successful walks go through run(), which
 * gathers names and warnings beside walk's own result, so that whole lists are compared, order
 * included. Expected names therefore stand in the byte order that walk sorts by. The hash tests
 * compare with fixed digests or with sha256Hex, which calls OpenSSL directly, and the read test
 * changes a file between openRegular and readHashed to see what is noticed.
 */
#include "kbsync/walk.h"

#include "kbsync/walk_test_tree.h"
#include "kbsync/walk_dir.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The two strings walk hands to its callback. Equality is needed by the matchers that compare
// whole lists of warnings.
struct Warning {
  std::string name, detail;
  bool operator==(const Warning&) const = default;
};

// The names are copied out of walked.files in the same order, so names[i] belongs to
// walked.files[i].
struct Outcome {
  std::vector<std::string> names;
  std::vector<Warning> warnings;
  Walked walked;
};

// Walk's arguments as an aggregate, so that a case can write {{root}, {"*"}} and leave the rest at
// its defaults. The cases fill it by position: reordering the fields would swap include and
// exclude without a compile error, as they have the same type.
struct Walk {
  std::vector<std::string> roots;
  std::vector<std::string> include = {};
  std::vector<std::string> exclude = {};
  bool hidden = false;
};

// A walk that fails is recorded as a test failure here, and the outcome comes back without names.
// A case that expects no names thus cannot pass because of an error.
Outcome run(const Walk& w) {
  Outcome out;
  auto r = walk(
      [&](const std::string& n, const std::string& d) {
        out.warnings.push_back({n, d});
      },
      w.roots, w.include, w.exclude, w.hidden);
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return out;
  // The result is moved first and the names are read from its new place; reading them from r after
  // the move would find an emptied list.
  out.walked = std::move(*r);
  for (const auto& f : out.walked.files) out.names.push_back(f.name);
  return out;
}

// On POSIX a path's string is its native bytes, so names that are not valid UTF-8 pass through
// unaltered.
std::string str(const fs::path& p) { return p.string(); }

// One folder gives names relative to itself; with several PATHs each folder's last element is put
// in front, as in "notes/a.pdf". A PATH that is a file gives its bare name either way. Spellings
// of the same place count as one PATH, so they do not bring the prefix in.
TEST(WalkTest, DocumentNamesFromOneOrSeveralPaths) {
  testing_util::TempDir tmp;
  const auto notes = tmp.path() / "notes";
  tmp.Write("notes/a.pdf", "%PDF");
  tmp.Write("notes/sub/b.docx", "PK");
  tmp.Write("other/c.txt", "c");
  tmp.Write("x/single.md", "# s");
  tmp.Write("y/.dotnotes/d.txt", "d");

  struct Case {
    const char* what;
    std::vector<std::string> roots;
    std::vector<std::string> names;
  } cases[] = {
      {"one folder", {str(notes)}, {"a.pdf", "sub/b.docx"}},
      {"two folders",
       {str(notes), str(tmp.path() / "other")},
       {"notes/a.pdf", "notes/sub/b.docx", "other/c.txt"}},
      {"folder and file",
       {str(tmp.path() / "x/single.md"), str(notes)},
       {"notes/a.pdf", "notes/sub/b.docx", "single.md"}},
      {"file alone", {str(tmp.path() / "x/single.md")}, {"single.md"}},
      {"unclean spelling",
       {str(tmp.path()) + "/x/../notes/./", str(tmp.path() / "other")},
       {"notes/a.pdf", "notes/sub/b.docx", "other/c.txt"}},
      {"hidden folder as PATH", {str(tmp.path() / "y/.dotnotes")}, {"d.txt"}},
      // A PATH given twice counted twice: its files clashed with themselves
      // under the folder's name.
      {"one folder in two spellings", {str(notes), str(notes) + "/", str(tmp.path()) + "/x/../notes/."},
       {"a.pdf", "sub/b.docx"}},
      {"one file twice", {str(tmp.path() / "x/single.md"), str(tmp.path() / "x/./single.md")}, {"single.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = run({c.roots});
    EXPECT_THAT(o.names, ElementsAreArray(c.names));
    EXPECT_THAT(o.warnings, IsEmpty());
  }

  // The roots come back cleaned, without the trailing slash, and in the order given, while the
  // files are sorted by name across all roots.
  auto o = run({{str(notes) + "/", str(tmp.path() / "x/single.md")}});
  EXPECT_THAT(o.walked.roots, ElementsAreArray({str(notes), str(tmp.path() / "x/single.md")}));
  ASSERT_EQ(o.walked.files.size(), 3u);
  // Index 1 follows from the sorted names: notes/a.pdf, notes/sub/b.docx, single.md. Its two bytes
  // are the "PK" written above.
  const file& b = o.walked.files[1];
  EXPECT_EQ(b.abs, str(notes / "sub/b.docx"));
  EXPECT_EQ(b.size, 2);
  auto want_mtime = fs::last_write_time(notes / "sub/b.docx");
  // The epoch of file_clock is left to the library, so the time is converted to the system clock
  // before the two are compared as durations since 1970.
  EXPECT_EQ(b.mtime.time_since_epoch(), std::chrono::file_clock::to_sys(want_mtime).time_since_epoch());
}

// The names alone decide here; every file has the same content. A pattern without a slash reaches
// into folders in a walk: excluding "x.md" drops docs/deep/x.md, although matchesAny by itself
// keeps "*" within one element.
TEST(WalkTest, Filters) {
  testing_util::TempDir tmp;
  // Both spellings of thumbs.db are written because only the capitalised one is held to be a
  // system file: "*.DB" ignores case and lets in thumbs.db, yet Thumbs.db stays out. Likewise
  // .git, node_modules and .cache stay closed even with hidden set and "*" included.
  for (const char* f : {"a.pdf", "data.xyz", "thumbs.db", "Thumbs.db", "desktop.ini", ".DS_Store",
                        "~$report.docx", ".~lock.notes.txt", "notes.txt~", ".secret.txt", ".hiddendir/in.txt",
                        ".git/config.txt", "node_modules/m/readme.md", "sub/.cache/c.txt", "tmp/junk.TMP",
                        "tmp/keep.txt", "docs/y.md", "docs/deep/x.md", "docsX.md"}) {
    tmp.Write(f, "x");
  }
  const std::string root = str(tmp.path());
  struct Case {
    const char* what;
    Walk w;
    std::vector<std::string> names;
  } cases[] = {
      {"defaults: known formats, nothing hidden",
       {{root}},
       {"a.pdf", "docs/deep/x.md", "docs/y.md", "docsX.md", "tmp/keep.txt"}},
      {"hidden: dot names too, never-entered folders stay closed",
       {{root}, {}, {}, true},
       {".hiddendir/in.txt", ".secret.txt", "a.pdf", "docs/deep/x.md", "docs/y.md", "docsX.md",
        "tmp/keep.txt"}},
      {"include everything: only lock and system files stay out",
       {{root}, {"*"}, {}, true},
       {".hiddendir/in.txt", ".secret.txt", "a.pdf", "data.xyz", "docs/deep/x.md", "docs/y.md", "docsX.md",
        "thumbs.db", "tmp/junk.TMP", "tmp/keep.txt"}},
      {"include unknown formats", {{root}, {"*.xyz, *.DB"}}, {"data.xyz", "thumbs.db"}},
      {"include with folder wildcard", {{root}, {"docs/**/*.md"}}, {"docs/deep/x.md", "docs/y.md"}},
      {"exclude a folder", {{root}, {}, {"docs/**"}}, {"a.pdf", "docsX.md", "tmp/keep.txt"}},
      {"exclude an extension in any folder and case",
       {{root}, {"*"}, {"*.tmp", "*.pdf"}},
       {"data.xyz", "docs/deep/x.md", "docs/y.md", "docsX.md", "thumbs.db", "tmp/keep.txt"}},
      {"exclude wins over include", {{root}, {"*.md"}, {"x.md"}}, {"docs/y.md", "docsX.md"}},
      {"hidden single file needs hidden", {{root + "/.secret.txt"}}, {}},
      {"hidden single file with hidden", {{root + "/.secret.txt"}, {}, {}, true}, {".secret.txt"}},
      {"single file of unknown format", {{root + "/data.xyz"}}, {}},
      {"single file of unknown format, included", {{root + "/data.xyz"}, {"*.xyz"}}, {"data.xyz"}},
      {"single lock file", {{root + "/~$report.docx"}, {"*"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = run(c.w);
    EXPECT_THAT(o.names, ElementsAreArray(c.names));
    // What a filter leaves out is left out silently; a warning for each skipped file would fail
    // here.
    EXPECT_THAT(o.warnings, IsEmpty());
  }
}

// Needs a file system that keeps Report.pdf and report.pdf apart. Both PATHs end in "notes", so
// their files share one prefix and can clash across the two trees, as the two spellings of Ş do.
TEST(WalkTest, NamesDifferingOnlyInCase) {
  testing_util::TempDir tmp;
  tmp.Write("a/notes/Report.pdf", "1");
  tmp.Write("a/notes/report.pdf", "2");
  tmp.Write(
      "a/notes/\xc5\x9e"
      "ubat.txt",
      "3");  // Ş
  tmp.Write(
      "b/notes/\xc5\x9f"
      "ubat.txt",
      "4");  // ş
  tmp.Write("b/notes/x.txt", "5");
  tmp.Write("a/notes/x.txt", "6");
  auto o = run({{str(tmp.path() / "a/notes"), str(tmp.path() / "b/notes")}});
  // Upper case sorts first in both pairs: "R" is 0x52 and "r" 0x72, and Ş ends in 0x9E where ş
  // ends in 0x9F. The warning is given for the later name and cites the earlier one.
  EXPECT_THAT(o.names, ElementsAreArray({"notes/Report.pdf", "notes/report.pdf", "notes/x.txt", "notes/x.txt",
                                         "notes/\xc5\x9e"
                                         "ubat.txt",
                                         "notes/\xc5\x9f"
                                         "ubat.txt"}));
  const std::string tail = " only in case; on Windows and macOS they are one file";
  // Equal names from two PATHs with the same last element are no collision.
  EXPECT_THAT(o.warnings, ElementsAreArray({
                              Warning{"notes/report.pdf", "differs from notes/Report.pdf" + tail},
                              Warning{"notes/\xc5\x9f"
                                      "ubat.txt",
                                      "differs from notes/\xc5\x9e"
                                      "ubat.txt" +
                                          tail},
                          }));
}

// The letter e followed by U+0301 (bytes 65 CC 81) must become the single character U+00E9 (bytes
// C3 A9), in the names of folders and files alike.
TEST(WalkTest, NamesAreComposed) {
  testing_util::TempDir tmp;
  // "Cafe" + combining acute accent, in folder and file name.
  tmp.Write("root/Cafe\xcc\x81/re\xcc\x81sume\xcc\x81.txt", "x");
  // A second PATH, so that the folder's own name begins each name.
  fs::create_directories(tmp.path() / "empty");
  auto o = run({{str(tmp.path() / "root"), str(tmp.path() / "empty")}});
  EXPECT_THAT(o.names, ElementsAreArray({"root/Caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt"}));
  // The path on disk keeps its own spelling.
  ASSERT_FALSE(o.walked.files.empty());
  // Where file names are compared byte by byte, the composed spelling would not be found on disk,
  // so abs must not be built from the document name.
  EXPECT_TRUE(fs::exists(o.walked.files[0].abs));
}

TEST(WalkTest, NamesThatAreNotUTF8AreSpelledAsSent) {
  // The gateway stores such a name with U+FFFD for each bad byte; kept with
  // its raw bytes here, it matched nothing in the manifest and could not be
  // deleted.
  testing_util::TempDir tmp;
  tmp.Write("r\xfe/d\xff/bad\xff\xfe.txt", "x");
  tmp.Write("r\xfe/ok.txt", "y");
  // A second PATH, so that the folder's own name begins each name.
  fs::create_directories(tmp.path() / "empty");
  auto o = run({{str(tmp.path() / "r\xfe"), str(tmp.path() / "empty")}});
  // Each bad byte gets its own U+FFFD, so the two at the end of "bad" become two characters and
  // are not merged into one.
  EXPECT_THAT(o.names, ElementsAreArray({"r\uFFFD/d\uFFFD/bad\uFFFD\uFFFD.txt", "r\uFFFD/ok.txt"}));
  // The path on disk keeps its own bytes.
  ASSERT_FALSE(o.walked.files.empty());
  EXPECT_EQ(o.walked.files[0].abs, str(tmp.path() / "r\xfe/d\xff/bad\xff\xfe.txt"));
  EXPECT_THAT(o.warnings, IsEmpty());
}

TEST(WalkTest, LinksAreNeverFollowedInsideATree) {
  testing_util::TempDir tmp;
  tmp.Write("outside/secret.txt", "s");
  tmp.Write("root/real.txt", "r");
  fs::create_symlink(tmp.path() / "outside", tmp.path() / "root/dirlink");
  // The links to files end in .txt, a known format, so that only their being links can keep them
  // out. A dangling one is skipped without a warning too.
  fs::create_symlink(tmp.path() / "outside/secret.txt", tmp.path() / "root/filelink.txt");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "root/dangling.txt");
  fs::create_symlink(tmp.path() / "root", tmp.path() / "rootlink");

  auto o = run({{str(tmp.path() / "root")}});
  EXPECT_THAT(o.names, ElementsAreArray({"real.txt"}));
  EXPECT_THAT(o.warnings, IsEmpty());

  // A PATH that is itself a link is followed, and keeps the link's spelling.
  o = run({{str(tmp.path() / "rootlink")}});
  EXPECT_THAT(o.names, ElementsAreArray({"real.txt"}));
  ASSERT_EQ(o.walked.files.size(), 1u);
  // The path goes through rootlink and is not resolved to root, so the paths of a later run agree
  // as long as the same PATH is given.
  EXPECT_EQ(o.walked.files[0].abs, str(tmp.path() / "rootlink/real.txt"));
}

TEST(WalkTest, UnreadableFolderWarnsAndWalkGoesOn) {
  testing_util::TempDir tmp;
  tmp.Write("root/a.txt", "a");
  tmp.Write("root/locked/b.txt", "b");
  tmp.Write("root/z.txt", "z");
  // A folder whose path is longer than the system allows cannot be opened,
  // whoever runs the test.
  kbsync_test::DeepTree deep(tmp.path() / "root" / "deep");
  // Without the deep tree there would be no first warning to index below, so the test stops here.
  ASSERT_TRUE(deep.ok());
  const std::string& deep_text = deep.path();

  // Root passes permission checks, so the locked folders would be readable to it. Only the path
  // that is too long fails for every user.
  bool as_root = ::geteuid() == 0;
  if (!as_root) {
    fs::permissions(tmp.path() / "root/locked", fs::perms::none);
    // Listed, but no status can be read of what is in it.
    tmp.Write("root/nosearch/c.txt", "c");
    // Read without search permission: the names in the folder can be listed, but looking up any of
    // them fails.
    fs::permissions(tmp.path() / "root/nosearch", fs::perms::owner_read);
  }

  auto o = run({{str(tmp.path() / "root")}});
  // The rights are restored before the first ASSERT, which may return early and would leave
  // folders that cannot be listed or emptied.
  if (!as_root) {
    fs::permissions(tmp.path() / "root/nosearch", fs::perms::owner_all);
    fs::permissions(tmp.path() / "root/locked", fs::perms::owner_all);
  }
  std::vector<std::string> want = {"a.txt", "z.txt"};
  if (as_root) want = {"a.txt", "locked/b.txt", "z.txt"};
  EXPECT_THAT(o.names, ElementsAreArray(want));

  // Depth first in name order: "deep" before "locked".
  ASSERT_EQ(o.warnings.size(), as_root ? 1u : 2u);
  for (const auto& w : o.warnings) {
    EXPECT_THAT(w.detail, ::testing::StartsWith("open " + w.name + ": ")) << w.name;
  }
  EXPECT_GE(o.warnings[0].name.size(), 4096u);
  EXPECT_THAT(o.warnings[0].name, ::testing::StartsWith(deep_text.substr(0, 100)));
  if (!as_root) {
    EXPECT_EQ(o.warnings[1].name, str(tmp.path() / "root/locked"));
    EXPECT_EQ(o.warnings[1].detail, "open " + o.warnings[1].name + ": Permission denied");
  }

  // What could not be read is listed, so that its files are not taken for
  // gone.
  std::vector<std::string> want_unread = {deep_text.substr(0, o.warnings[0].name.size())};
  if (!as_root) {
    want_unread.push_back(str(tmp.path() / "root/locked"));
    // This folder could be listed, so the file inside is named as unread; for locked, nothing
    // below the folder is known and the folder itself stands for it.
    want_unread.push_back(str(tmp.path() / "root/nosearch/c.txt"));
  }
  EXPECT_THAT(o.walked.unread, ElementsAreArray(want_unread));
}

// The cases also fix the order of the checks. A bad exclude is reported although the PATH is
// missing, and overlapping PATHs are reported although "/nowhere" does not exist: patterns and
// overlaps come before any status is read.
TEST(WalkTest, FailuresEndTheWalk) {
  testing_util::TempDir tmp;
  tmp.Write("root/a.txt", "a");
  const std::string missing = str(tmp.path() / "missing");
  struct Case {
    const char* what;
    Walk w;
    std::string want;
  } cases[] = {
      {"missing PATH after a good one",
       {{str(tmp.path() / "root"), missing}},
       "stat " + missing + ": No such file or directory"},
      {"include that does not compile",
       {{str(tmp.path() / "root")}, {"ok*.md, bad\xff*.md"}},
       "pattern \"bad\\xff*.md\": "},
      {"exclude that does not compile", {{missing}, {}, {"\xfe"}}, "pattern \"\\xfe\": "},
      // A PATH inside another had its files sent twice under two names.
      {"folder inside a folder",
       {{str(tmp.path() / "root"), str(tmp.path() / "root/in/")}},
       str(tmp.path() / "root/in/") + " lies inside " + str(tmp.path() / "root") + ": give only one of them"},
      {"folder given after one inside it",
       {{str(tmp.path() / "root/in"), "/nowhere", str(tmp.path())}},
       str(tmp.path() / "root/in") + " lies inside " + str(tmp.path()) + ": give only one of them"},
      {"file inside a folder",
       {{str(tmp.path() / "root/a.txt"), str(tmp.path() / "root")}},
       str(tmp.path() / "root/a.txt") + " lies inside " + str(tmp.path() / "root") + ": give only one of them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = walk(nullptr, c.w.roots, c.w.include, c.w.exclude, c.w.hidden);
    ASSERT_FALSE(r);
    // Only the start is compared, because the text after "pattern ...: " explains why the pattern
    // did not compile and is not fixed here.
    EXPECT_THAT(r.error().message, ::testing::StartsWith(c.want));
  }
}

TEST(GlobsTest, Matching) {
  struct Case {
    std::string pattern;
    std::string name;
    bool match;
  } cases[] = {
      {"*.pdf", "a.pdf", true},
      {"*.pdf", "dir/a.pdf", false},  // "*" stays in one element
      {"*.pdf", "A.PDF", true},
      {"**.pdf", "dir/sub/a.pdf", true},
      {"docs/**/*.md", "docs/a.md", true},
      {"docs/**/*.md", "docs/x/y/a.md", true},
      {"docs/**/*.md", "docsa.md", false},
      {"docs/**/*.md", "other/docs/a.md", false},
      {"docs/**", "docs/x/y", true},
      {"docs/**", "docsX.md", false},
      {"a?c.txt", "abc.txt", true},
      {"a?c.txt", "a/c.txt", false},
      {"a?c.txt",
       "a\xc5\x9f"
       "c.txt",
       true},  // one character, two bytes
      {"a?c.txt", "ac.txt", false},
      {"\xc5\x9eUBAT*",
       "\xc5\x9f"
       "ubat.pdf",
       true},  // Ş and ş
      {"stra\xc3\x9f"
       "e.txt",
       "STRA\xe1\xba\x9e"
       "E.TXT",
       true},  // ß and ẞ
      {"a+b(1)[x].txt", "a+b(1)[x].txt", true},
      {"a+b(1)[x].txt", "aab(1)x.txt", false},
      {"^$.txt", "^$.txt", true},
      {"*", "line\nbreak", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.name);
    auto g = globs({c.pattern});
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(matchesAny(*g, c.name), c.match);
  }
}

TEST(GlobsTest, ValuesAreSplitAndTrimmed) {
  auto g = globs({" *.pdf ,\t*.md ", "", ",,", "docs\\sub\\*.txt"});
  ASSERT_TRUE(g) << g.error().message;
  // The first value gives two patterns and the last one, while the values between them give none.
  // Backslashes in a pattern count as folder separators, so the last one matches docs/sub/c.txt.
  EXPECT_EQ(g->size(), 3u);
  for (const char* n : {"a.pdf", "b.md", "docs/sub/c.txt"}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(matchesAny(*g, n));
  }
}

// Builds the expected text without digestText, so that a mistake in that form shows up as a
// difference.
std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out = "sha256:";
  // Two digits for each byte: without the padding 0x07 would give "7" and the text would fall
  // short of 64 digits.
  for (unsigned i = 0; i < len; i++) out += fmt::format("{:02x}", md[i]);
  return out;
}

TEST(HashFileTest, Digests) {
  testing_util::TempDir tmp;
  std::string big((std::size_t{3} << 20) + 7, '\0');  // crosses read boundaries
  // A fixed seed gives the same bytes in every run, so a failure can be repeated. Varied bytes
  // also show blocks that are lost or swapped, which a file of one repeated byte might hide.
  std::mt19937 rng(7);
  for (auto& ch : big) ch = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string content;
    std::string want;
  } cases[] = {
      {"empty", "", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"3 MiB and 7 bytes", big, sha256Hex(big)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The label doubles as the file name, so the labels must differ and hold no slash.
    auto p = tmp.Write(c.what, c.content);
    auto d = hashFile(base::Context::Background(), p);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(*d, c.want);
  }
}

// Each file is filled with its own letter, so bytes that leak from one worker's buffer into
// another's change a digest.
TEST(HashFileTest, WorkersHashAtOnce) {
  testing_util::TempDir tmp;
  std::vector<fs::path> paths;
  std::vector<std::string> want;
  for (int i = 0; i < 4; i++) {
    // Each larger than the read buffer, so that a shared buffer would mix them.
    std::string content((std::size_t{1} << 20) + 1000 * i, static_cast<char>('a' + i));
    paths.push_back(tmp.Write("f" + std::to_string(i), content));
    want.push_back(sha256Hex(content));
  }
  // Sized before the threads start: each worker writes only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<std::string> got(paths.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < paths.size(); t++) {
    // The index is captured by value because the loop changes t while the workers run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; round++) {
        auto d = hashFile(base::Context::Background(), paths[t]);
        got[t] = d ? *d : d.error().message;
        // Stopping at the first mismatch keeps it in got; a later round that went well would
        // overwrite it.
        if (got[t] != want[t]) return;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(got, want);
}

TEST(HashFileTest, Failures) {
  testing_util::TempDir tmp;
  auto file_path = tmp.Write("f.txt", "x");
  const fs::path fifo = tmp.path() / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Cancelled before any call, so hashFile must return at its first check of the context, although
  // the file exists and could be read.
  auto [canceled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The verb in each message tells how far the call came: "open" when the path could not be
  // opened, "read" when it opened but was a folder, a FIFO or a device.
  struct Case {
    const char* what;
    fs::path path;
    base::Context ctx;
    base::Code code;
    std::string message;
  } cases[] = {
      {"missing", tmp.path() / "nope", base::Context::Background(), base::Code::NotFound,
       "open " + str(tmp.path() / "nope") + ": No such file or directory"},
      {"a folder", tmp.path(), base::Context::Background(), base::Code::Other,
       "read " + str(tmp.path()) + ": Is a directory"},
      // A FIFO put where a file was found made the worker wait for a writer
      // forever, deaf to an interrupt; a device would never end.
      {"a FIFO", fifo, base::Context::Background(), base::Code::Other, "read " + str(fifo) + ": not a regular file"},
      {"a device", "/dev/zero", base::Context::Background(), base::Code::Other,
       "read /dev/zero: not a regular file"},
      {"cancelled", file_path, canceled, base::Code::Canceled, "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = hashFile(c.ctx, c.path);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code, c.code);
    EXPECT_EQ(d.error().message, c.message);
  }
}

// In the grown case the size at opening is 3, so readInto makes room for 4 bytes and gets "abcd"
// of the 8 now there. In the shortened case it has room for 7, gets 2, and needs a further read
// that returns nothing to learn that the file has ended.
TEST(ReadHashedTest, DigestIsOfTheBytesRead) {
  testing_util::TempDir tmp;
  std::string big((std::size_t{1} << 20) + 3, '\0');  // more than one read
  std::mt19937 rng(11);
  for (auto& ch : big) ch = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string content;
    // Runs between opening and reading, as another program would.
    std::function<void(const fs::path&)> meanwhile;
    std::string want_data;
    bool want_unchanged;
  } cases[] = {
      {"empty", "", nullptr, "", true},
      {"small", "abc", nullptr, "abc", true},
      {"larger than a read", big, nullptr, big, true},
      {"grown after opening: one byte past the size opened is read", "abc",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "defgh"; }, "abcd", false},
      {"cut short after opening", "abcdef", [](const fs::path& p) { fs::resize_file(p, 2); }, "ab", false},
      {"rewritten in place with a new time", "abc",
       [](const fs::path& p) {
         // Opening for input and output does not truncate, so three bytes replace three and the
         // size cannot give the change away.
         std::ofstream(p, std::ios::in | std::ios::out) << "xyz";
         // The time is moved by hand because a write this soon after the first may fall within the
         // same tick of the file system's clock.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
       },
       "xyz", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = tmp.Write("f" + std::to_string(n++), c.content);
    // Size and time are taken at opening, so the change has to come after this line and before
    // readHashed.
    auto f = openRegular(p.string());
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->size(), static_cast<std::int64_t>(c.content.size()));
    if (c.meanwhile) c.meanwhile(p);
    auto got = readHashed(base::Context::Background(), *f);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->data, c.want_data);
    // The digest must match the bytes handed back even when the file changed meanwhile; whether
    // those bytes are still current is a separate question, put to unchanged() afterwards.
    EXPECT_EQ(got->digest, sha256Hex(got->data));
    auto steady = f->unchanged();
    ASSERT_TRUE(steady) << steady.error().message;
    EXPECT_EQ(*steady, c.want_unchanged);
  }
}

// Containment is judged by whole path elements and by case: docs2 begins with "docs" but is not
// under it. A root contains itself, slashes at its end do not matter, and with no roots nothing is
// contained.
TEST(UnderTest, Containment) {
  struct Case {
    std::string path;
    std::vector<std::string> roots;
    bool under;
  } cases[] = {
      {"/home/u/docs", {"/home/u/docs"}, true},
      {"/home/u/docs/a/b.pdf", {"/srv", "/home/u/docs"}, true},
      {"/home/u/docs2/b.pdf", {"/home/u/docs"}, false},
      {"/home/u/Docs/b.pdf", {"/home/u/docs"}, false},
      {"/home/u/docs/b.pdf", {"/home/u/docs/"}, true},
      {"/home/u/docs/b.pdf", {"/home/u/docs//"}, true},
      {"/home/u", {"/home/u/docs"}, false},
      {"/anything/at/all", {"/"}, true},
      {"/x", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(under(c.path, c.roots), c.under);
  }
}

}  // namespace
}  // namespace kbsync
