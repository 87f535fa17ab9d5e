/*
 * Checks extraction from the format table up to whole files. Some tests walk the real table and
 * hold its rows to the rules that extractWith and one rely on; others build small tables with
 * fixed-answer readers to pin down the choice between reader and fallback and the nesting limit.
 * The rest go through Bytes, BytesInPlace, File or withinLimits and compare texts, codes and
 * messages. The fixed-answer readers report back through two globals, helper_calls and
 * container_depth, which the tests reset before a call.
 */
#include "extract/extract.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/temp_dir.h"
#include "testing/corpus.h"

namespace extract {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAreArray;

constexpr std::int64_t kMiB = 1 << 20;

// A leading dot is not special, so ".env" gives "env", and of two extensions the last one counts.
// The final case lowers a two-byte UTF-8 letter, which an ASCII-only conversion would leave as it
// is.
TEST(ExtractTest, Ext) {
  const std::pair<const char*, const char*> cases[] = {
      {"Report.PDF", "pdf"},       {"a/b.tar.gz", "gz"}, {"Makefile", ""},
      {".env", "env"},             {"dir.old\\readme", ""}, {"x.", ""},
      {"dir.d/notes", ""},         {"C:\\Docs\\A.DocX", "docx"}, {"", ""},
      {"\xC3\x96ZET.\xC3\x87OK", "\xC3\xA7ok"},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Ext(name), want);
  }
}

// Names are judged by extension alone: "Makefile" has none and is unknown, while "a.makefile" has
// a row. "a.tar.gz" is known through "gz".
TEST(ExtractTest, Known) {
  const std::pair<const char*, bool> cases[] = {
      {"NOTES.TXT", true},  {"Makefile", false},  {"Dockerfile", false}, {"a.makefile", true},
      {"x.docx", true},     {"scan.JPG", true},   {"old.doc", true},     {"a.zip", true},
      {"m.eml", true},      {"data.dat", false},  {"a.tar.gz", true},   {"paper.pdf", true},
      {"x.", false},        {"sub.vtt", true},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Known(name), want);
  }
}

TEST(ExtractTest, SupportedListsEveryKnownExtensionOnce) {
  const SupportedFormats s = Supported();
  // The counts pin the table: 140 built in and the 36 listed below make the 176 checked further
  // down. Adding an extension means changing them here and in EveryExtensionReachesOneRow.
  EXPECT_EQ(s.Builtin.size(), 140u);
  // The matcher compares order as well as content, so this also shows that the helper list is
  // sorted.
  EXPECT_THAT(s.WithHelper,
              ElementsAreArray({"bmp",  "cdr", "doc", "dot", "fodg", "gif", "hwp", "jp2", "jpeg", "jpg",  "key",
                                "numbers", "odg", "pages", "png", "pnm", "pot", "pps", "ppt", "pub",  "sxc",  "sxi",
                                "sxw", "tif",  "tiff", "vdx", "vsd", "vsdx", "webp", "wpd", "wpg", "wps", "wri", "xls",
                                "xlsb", "xlt"}));
  EXPECT_TRUE(std::is_sorted(s.Builtin.begin(), s.Builtin.end()));
  std::set<std::string> all(s.Builtin.begin(), s.Builtin.end());
  // A set drops duplicates, so equal sizes mean that no extension is repeated within the built-in
  // list.
  EXPECT_EQ(all.size(), s.Builtin.size());
  all.insert(s.WithHelper.begin(), s.WithHelper.end());
  EXPECT_EQ(all.size(), 176u) << "an extension is in both lists";
  for (const auto& ext : all) {
    SCOPED_TRACE(ext);
    EXPECT_TRUE(Known("f." + ext));
  }
  EXPECT_TRUE(all.contains("pdf") && all.contains("rtf"));
}

// Every extension sits in exactly one row, and every row either has a reader
// or refuses as not built yet; a row without either would end in a null call.
TEST(ExtractTest, EveryExtensionReachesOneRow) {
  std::set<std::string_view> seen;
  std::size_t plain = 0;
  for (const Format& row : formats()) {
    SCOPED_TRACE(std::string(row.family));
    EXPECT_FALSE(row.family.empty());
    EXPECT_FALSE(row.extensions.empty());
    // extractWith uses `parts` for container rows alone and returns before one can look at `read`
    // or `fallback`. A pointer set on the wrong kind of row would therefore go unused without
    // notice.
    switch (row.via) {
      case Via::Container:
        EXPECT_EQ(row.read, nullptr);
        EXPECT_EQ(row.fallback, nullptr);
        break;
      case Via::Helper:
        EXPECT_EQ(row.parts, nullptr);
        EXPECT_EQ(row.fallback, nullptr) << "a helper is the last resort";
        break;
      case Via::Builtin:
        EXPECT_EQ(row.parts, nullptr);
        break;
    }
    for (std::string_view ext : row.extensions) {
      SCOPED_TRACE(std::string(ext));
      EXPECT_TRUE(seen.insert(ext).second) << "in two rows";
      // Lookup uses the spelling that Ext produces, so an entry in upper case or with a dot in it
      // could not be found.
      EXPECT_EQ(Ext("f." + std::string(ext)), ext) << "not as Ext spells it";
      // The addresses are compared: the index has to point into the table itself, not at a copy of
      // a row.
      EXPECT_EQ(formatIndex().find(ext), &row);
    }
    // Plain-text rows are recognised by their reader function, so a row moved to another reader
    // changes this count even when its extensions stay the same.
    if (row.read == plainText) plain += row.extensions.size();
  }
  EXPECT_EQ(seen.size(), 176u);
  EXPECT_EQ(plain, 95u);
}

// A family whose reader is not built yet refuses through its row, under its
// own name, and stays known.
TEST(ExtractTest, RowWithoutReaderRefuses) {
  // Rows with some reader are passed over, so the test checks nothing when the whole table is
  // built.
  for (const Format& row : formats()) {
    if (row.read != nullptr || row.parts != nullptr || row.fallback != nullptr) continue;
    SCOPED_TRACE(std::string(row.family));
    const std::string name = "f." + std::string(row.extensions.front());
    EXPECT_TRUE(Known(name));
    auto parts = Bytes(base::Context::Background(), name, "data", Options{});
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().code, base::Code::Unsupported);
    EXPECT_EQ(parts.error().message, fmt::format("unsupported: no reader for {} yet", row.family));
  }
}

// Every reader of the table, handed a cancelled context, stops at once with
// the cancellation error instead of reading a large input to its end.
TEST(ExtractTest, EveryReaderStopsOnCancelledContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // 32 MiB is enough for a reader that ignores the context to be seen, by its time or by a
  // different answer.
  const std::string big(32 << 20, 'a');
  Options options;
  // The machine's real helpers are filled in, so that a helper row has a program to run where one
  // is installed.
  options.Helpers = FindHelpers();
  for (const Format& row : formats()) {
    SCOPED_TRACE(std::string(row.family));
    const std::string name = "f." + std::string(row.extensions.front());
    const Input in{.ctx = ctx, .name = name, .data = big, .options = options};
    // The lambda is generic because `parts` returns a list of Parts while the other readers return
    // one string. A null reader is passed over, and a failed ASSERT leaves the lambda, not the
    // test, so the remaining readers still run.
    const auto check = [&](auto reader, const Input& input) {
      if (reader == nullptr) return;
      auto got = reader(input);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, base::Code::Canceled) << got.error().message;
    };
    check(row.read, in);
    check(row.parts, in);
    check(row.fallback, in);
    if (row.read_in_place != nullptr) {
      // It reads the storage that the caller hands over.
      std::string owned = big;
      // `data` views `owned`, just as BytesInPlace sets it up. The copy is made afresh for the
      // row, since the reader may change it and `big` serves the rows that follow.
      check(row.read_in_place,
            Input{.ctx = ctx, .name = name, .data = owned, .options = options, .owned = &owned});
    }
  }
}

// Whatever reader an extension routes to, damaged or empty input comes back
// as an error with a reason, never a crash or an empty success.
TEST(ExtractTest, EveryExtensionAnswersJunk) {
  // Empty input, binary noise, a ZIP member header cut short and a PDF shell without objects. The
  // s suffix keeps the NUL bytes, which would otherwise end the string early.
  const std::string junk[] = {"", "\0\xFF\x01garbage\x9C"s, "PK\x03\x04\x14\0\0\0"s, "%PDF-1.7\n%%EOF"};
  const SupportedFormats s = Supported();
  std::vector<std::string> exts = s.Builtin;
  exts.insert(exts.end(), s.WithHelper.begin(), s.WithHelper.end());
  for (const auto& ext : exts) {
    for (const auto& data : junk) {
      SCOPED_TRACE(ext + " " + base::Quote(data));
      auto parts = Bytes(base::Context::Background(), "f." + ext, data, Options{});
      if (!parts) {
        EXPECT_FALSE(parts.error().message.empty());
        continue;
      }
      // A container may succeed as a whole, so the rule moves to its Parts: an error or some text,
      // not neither.
      for (const auto& p : *parts) EXPECT_TRUE(p.Err || !p.Text.empty());
    }
  }
}

// An empty want_text makes the case a refusal, for which code and full message are compared. The
// defaults let a case that succeeds stop after its text.
struct BytesCase {
  const char* what;
  std::string name;
  std::string data;
  std::string want_text;  // empty when an error is expected
  base::Code want_code = base::Code::Other;
  std::string want_message = {};
};

// 4 KiB of random bytes, the same on every run.
std::string randomBytes() {
  // The standard fixes the output of mt19937 for a given seed, so the bytes also agree between
  // platforms, which a distribution object would not promise.
  std::mt19937 gen(23);
  std::string out(4096, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

TEST(ExtractTest, BytesRoutesAndRefuses) {
  // E9 followed by a space is not valid UTF-8, so this text has to be decoded as a single-byte
  // encoding. Cleaning then drops the ESC and leaves "[0m" behind.
  std::string few_controls = "caf\xE9 \x1b[0m" + std::string(200, 'x') + "\n";  // ESC, 1 of 210 bytes
  // Extension and content decide together. UTF-16 with a mark is read under an unknown extension
  // too, while without one it is read as .txt but refused as .bin. Byte FD tells the single-byte
  // encodings apart: Windows-1254 makes it a dotless i, C4 B1 in UTF-8, where Windows-1252 has an
  // accented y.
  const BytesCase cases[] = {
      // Random bytes named bin.txt were sent as chunks of mojibake.
      {"random bytes as txt", "bin.txt", randomBytes(), "", base::Code::Unsupported, "unsupported: not text"},
      {"random bytes as md", "bin.md", randomBytes(), "", base::Code::Unsupported, "unsupported: not text"},
      {"UTF-16LE with mark, as txt", "u.txt", "\xFF\xFEh\0\xFC\0\n\0"s, "h\xC3\xBC\n"},
      {"UTF-16BE with mark, as txt", "u.txt", "\xFE\xFF\0h\0i"s, "hi\n"},
      {"Windows-1252 text with a control character", "w.txt", few_controls,
       "caf\xC3\xA9 [0m" + std::string(200, 'x') + "\n"},
      {"upper-case extension is plain text", "NOTES.TXT", "hello\r\n\r\n\r\nworld  ", "hello\n\nworld\n"},
      {"no extension, text: sniffed and read", "Makefile", "all:\n\tcc x.c\n", "all:\n\tcc x.c\n"},
      {"no extension, binary, no office program", "Makefile", "\x7f" "ELF\0\0\0"s, "",
       base::Code::Unsupported,
       "unsupported: no reader for \"\" files (LibreOffice, if installed, may read it)"},
      {"unknown binary", "blob.dat", "\0\1\2\3"s, "", base::Code::Unsupported,
       "unsupported: no reader for \"dat\" files (LibreOffice, if installed, may read it)"},
      {"empty file of unknown extension", "empty.xyz", "", "", base::Code::NoText, "no text in it"},
      {"white space only", "a.md", " \n\t\r\n\u00a0", "", base::Code::NoText, "no text in it"},
      {"Latin-1 read as Windows-1254", "tr.txt", "k\xFDz", "k\xC4\xB1z\n"},
      {"UTF-16LE without mark, as txt", "u.txt", "h\0i\0\n\0"s, "hi\n"},
      {"UTF-16LE without mark, unknown extension", "u.bin", "h\0i\0\n\0"s, "", base::Code::Unsupported,
       "unsupported: no reader for \"bin\" files (LibreOffice, if installed, may read it)"},
      {"UTF-16 mark, unknown extension", "u.bin", "\xFF\xFEh\0i\0"s, "hi\n"},
      {"NUL bytes in plain text go", "n.log", "a\0b\0"s, "ab\n"},
      {"invalid UTF-8 that is valid Windows-1254", "x.csv", "a;\xE7\n", "a;\xC3\xA7\n"},
      {"a text of only headings", "h.md", "# One\n## Two\n", "# One\n## Two\n"},
  };
  const auto ctx = base::Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = Bytes(ctx, c.name, c.data, Options{});
    if (c.want_text.empty()) {
      ASSERT_FALSE(parts);
      EXPECT_EQ(parts.error().code, c.want_code);
      EXPECT_EQ(parts.error().message, c.want_message);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].Name, "");
    EXPECT_EQ((*parts)[0].Text, c.want_text);
    EXPECT_FALSE((*parts)[0].Err);
  }

  // The same refusal on the way that decodes a buffer in place.
  std::string buffer = randomBytes();
  // The buffer holds the same 4096 bytes as the bin.txt case above, so both routes are held to one
  // message.
  auto parts = BytesInPlace(ctx, "bin.txt", buffer, Options{});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message, "unsupported: not text");
}

// Readers with a fixed answer, for the built-in/fallback decisions.
int helper_calls = 0;
base::Result<std::string> readsText(const Input&) { return std::string("from reader"); }
// U+3000 is white space outside ASCII, so the blank test has to know Unicode spaces for this to
// count as empty.
base::Result<std::string> readsBlank(const Input&) { return std::string(" \n\u3000"); }
base::Result<std::string> readerFails(const Input&) { return base::Fail(base::MakeError("reader: broken")); }
// Needs a context that has already ended; on a live one Err() holds no error to pass on.
base::Result<std::string> readerCancelled(const Input& in) { return base::Fail(in.ctx.Err().error()); }
base::Result<std::string> helperReads(const Input&) {
  ++helper_calls;
  return std::string("from helper");
}
base::Result<std::string> helperBlank(const Input&) {
  ++helper_calls;
  return std::string("  ");
}
// Fails with Unsupported, unlike readerFails, so the table can tell from the outcome whose error
// came through.
base::Result<std::string> helperFails(const Input&) {
  ++helper_calls;
  return base::Fail(base::MakeError("helper: not installed", base::Code::Unsupported));
}

constexpr std::string_view kFmt[] = {"fmt"};

// The cases walk the branches of one for a name that has a row. The helper's call count matters as
// much as the text: it shows that a helper is not started when the reader has already answered or
// was cancelled.
TEST(ExtractTest, BuiltinReaderAndFallback) {
  struct Case {
    const char* what;
    Via via;
    TextReader read;      // nullptr: not built
    TextReader fallback;  // nullptr: none
    std::string want;     // text, or the error message
    bool ok;
    int want_helper_calls;
  } cases[] = {
      {"reader gives text: helper not run", Via::Builtin, readsText, helperReads, "from reader", true, 0},
      {"reader blank: helper's text", Via::Builtin, readsBlank, helperReads, "from helper", true, 1},
      {"reader fails: helper's text", Via::Builtin, readerFails, helperReads, "from helper", true, 1},
      {"helper's blank text stands", Via::Builtin, readsBlank, helperBlank, "  ", true, 1},
      {"both fail: the reader's error wins", Via::Builtin, readerFails, helperFails, "reader: broken", false,
       1},
      {"reader blank, helper fails: helper's error", Via::Builtin, readsBlank, helperFails,
       "helper: not installed", false, 1},
      {"reader blank, no helper", Via::Builtin, readsBlank, nullptr, "no text in it", false, 0},
      {"reader fails, no helper", Via::Builtin, readerFails, nullptr, "reader: broken", false, 0},
      {"cancelled reader: no fallback", Via::Builtin, readerCancelled, helperReads, "context canceled", false,
       0},
      {"reader not built: fallback alone", Via::Builtin, nullptr, helperReads, "from helper", true, 1},
      {"nothing built", Via::Builtin, nullptr, nullptr, "unsupported: no reader for test files yet", false,
       0},
      {"helper alone", Via::Helper, helperReads, nullptr, "from helper", true, 1},
      {"helper alone fails", Via::Helper, helperFails, nullptr, "helper: not installed", false, 1},
  };
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A table of one row per case, so the outcome depends on this row's two pointers and not on
    // the real formats.
    const Format rows[] = {{.family = "test files", .extensions = kFmt, .via = c.via, .read = c.read,
                            .fallback = c.fallback}};
    const FormatIndex index(rows);
    helper_calls = 0;
    const Options options;
    // Just the readerCancelled case gets the ended context; with it, the other cases would no
    // longer show the plain choice between reader and helper.
    const Input in{.ctx = c.read == readerCancelled ? cancelled : base::Context::Background(),
                   .name = "a.fmt",
                   .data = "data",
                   .options = options};
    // Called directly, without extractWith's cleaning and blank test, which is why the helper's "
    // " can come back as a success.
    auto text = one(index, in, "fmt");
    EXPECT_EQ(helper_calls, c.want_helper_calls);
    ASSERT_EQ(text.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *text : text.error().message, c.want);
  }
}

// Set to -1 before a call, which is no possible depth, so a value of -1 afterwards means that
// boxParts did not run.
int container_depth = -1;
base::Result<std::vector<Part>> boxParts(const Input& in) {
  container_depth = in.depth;
  // extractNested looks the member up in the real table, not in the test's own, so "inner.txt" is
  // read by the real plain-text row at one level deeper.
  return extractNested(in, "inner.txt", in.data);
}

TEST(ExtractTest, ContainersNestThreeDeep) {
  constexpr std::string_view kBox[] = {"box"};
  constexpr std::string_view kTxt[] = {"txt"};
  const Format rows[] = {
      {.family = "boxes", .extensions = kBox, .via = Via::Container, .parts = boxParts},
      {.family = "plain text", .extensions = kTxt, .read = plainText},
  };
  // The index hands out pointers to the rows it was built from, so `rows` has to outlive it.
  const FormatIndex index(rows);
  const Options options;
  const auto ctx = base::Context::Background();
  // Depths 0, 1 and 2 open the box. In the last round the inner text sits at depth 3 and is still
  // read, because the limit applies to containers and not to what they hold.
  for (int depth = 0; depth < kMaxNesting; ++depth) {
    SCOPED_TRACE(depth);
    container_depth = -1;
    auto parts = extractWith(index, Input{.ctx = ctx, .name = "a.box", .data = "hi", .options = options,
                                          .depth = depth});
    ASSERT_TRUE(parts) << parts.error().message;
    EXPECT_EQ(container_depth, depth);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].Name, "inner.txt");
    EXPECT_EQ((*parts)[0].Text, "hi\n");
  }
  container_depth = -1;
  auto refused = extractWith(
      index, Input{.ctx = ctx, .name = "a.box", .data = "hi", .options = options, .depth = kMaxNesting});
  ASSERT_FALSE(refused);
  // Still -1: the depth is checked before the container's reader is called, so a refused archive
  // is not even opened.
  EXPECT_EQ(container_depth, -1);
  EXPECT_EQ(refused.error().code, base::Code::Unsupported);
  EXPECT_EQ(refused.error().message, "unsupported: archives nested more than 3 deep");
}

TEST(ExtractTest, NestNamesMembers) {
  // One Part for each way of naming: a plain file with an empty name, a member of a container, and
  // a member that already carries a joined path.
  std::vector<Part> inner(3);
  inner[0].Text = "own";
  inner[1].Name = "notes.txt";
  inner[2].Name = "deeper.zip!/a.md";
  auto named = nest("inner.zip", inner);
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].Name, "inner.zip");
  EXPECT_EQ(named[0].Text, "own");
  EXPECT_EQ(named[1].Name, "inner.zip!/notes.txt");
  EXPECT_EQ(named[2].Name, "inner.zip!/deeper.zip!/a.md");

  // An error given to nest comes back as one named Part holding it, with no text, so the caller
  // can add it to its list like the others.
  auto failed = nest("message", base::Fail(ErrNoText()));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Name, "message");
  EXPECT_EQ(failed[0].Text, "");
  ASSERT_TRUE(failed[0].Err);
  EXPECT_EQ(failed[0].Err->code, base::Code::NoText);

  // A member that fails does not fail its container.
  const Options options;
  const Input container{.ctx = base::Context::Background(), .name = "a.zip", .data = "", .options = options};
  // Two spaces come out blank, which Bytes would report as a failure of the call; here the same
  // refusal arrives inside the Part.
  auto member = extractNested(container, "x/blank.txt", "  ");
  ASSERT_EQ(member.size(), 1u);
  EXPECT_EQ(member[0].Name, "x/blank.txt");
  ASSERT_TRUE(member[0].Err);
  EXPECT_EQ(member[0].Err->message, "no text in it");
}

// Sparse files: the size check must refuse them before reading anything.
TEST(ExtractTest, FileSizeLimit) {
  // Sizes in messages are cut to whole MiB: 1001 bytes show as 0, 300.7 MiB as 300, and one byte
  // over 256 MiB as 256. Zero and negative limits both select the default.
  struct Case {
    const char* what;
    std::int64_t size;
    std::int64_t max_bytes;
    std::string want_error;  // empty: read
  } cases[] = {
      {"exactly the limit is read", 1000, 1000, ""},
      {"one byte over is refused", 1001, 1000, "unsupported: 0 MiB is over the 0 MiB limit"},
      {"300.7 MiB under the default", 300 * kMiB + 7 * kMiB / 10, 0,
       "unsupported: 300 MiB is over the 256 MiB limit"},
      {"a negative limit means the default", 256 * kMiB + 1, -5,
       "unsupported: 256 MiB is over the 256 MiB limit"},
      {"1 GiB without line breaks", 1024 * kMiB, 0, "unsupported: 1024 MiB is over the 256 MiB limit"},
      {"raised limit", 3 * kMiB, 4 * kMiB, ""},
  };
  testing_util::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.Write("f.txt", "x");
    // Growing a file this way fills it with zero bytes that need not take up disk space where
    // sparse files are supported, so even the 1 GiB case is cheap to set up.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
    Options options;
    options.MaxBytes = c.max_bytes;
    auto parts = File(base::Context::Background(), path, options);
    if (c.want_error.empty()) {
      ASSERT_TRUE(parts) << parts.error().message;
      EXPECT_EQ((*parts)[0].Text, "x\n");  // the zero bytes of the sparse tail go
    } else {
      ASSERT_FALSE(parts);
      EXPECT_EQ(parts.error().code, base::Code::Unsupported);
      EXPECT_EQ(parts.error().message, c.want_error);
    }
  }
}

// File checked the size a file reported and then read it to its end, so a
// file that reports less than it holds came back whole, past any limit.
TEST(ExtractTest, FileReadsNoMoreThanTheLimit) {
  const std::filesystem::path status = "/proc/self/status";  // reports 0 bytes, holds about a KiB
  // The test depends on this: if the system reported the true size, the first check would refuse
  // the file and the bounded read would go untested.
  ASSERT_EQ(std::filesystem::file_size(status), 0u);
  Options options;
  // The reported 0 bytes pass the first check; the read then asks for 101 bytes, gets them, and so
  // finds the file over its limit.
  options.MaxBytes = 100;
  auto parts = File(base::Context::Background(), status, options);
  ASSERT_FALSE(parts) << (*parts)[0].Text;
  EXPECT_EQ(parts.error().code, base::Code::Unsupported);
  EXPECT_EQ(parts.error().message, "unsupported: 0 MiB is over the 0 MiB limit");

  // Zero selects the default limit, under which the same file is read whole. Its name has no
  // extension, so it is also recognised as text by its content.
  options.MaxBytes = 0;
  auto whole = File(base::Context::Background(), status, options);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_NE((*whole)[0].Text.find("Name:"), std::string::npos);
}

TEST(ExtractTest, FileErrorsWrapNoSentinel) {
  testing_util::TempDir dir;
  // Fails at the size lookup, before a reader is chosen, and the message names the path.
  auto missing = File(base::Context::Background(), dir.path() / "missing.txt", Options{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, base::Code::NotFound);
  EXPECT_THAT(missing.error().message, ::testing::HasSubstr("missing.txt"));

  // The standard leaves the size of a folder to the implementation, so no exact code is asked for,
  // just one that is neither of the sentinels.
  auto folder = File(base::Context::Background(), dir.path(), Options{});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().code, base::Code::Unsupported);
  EXPECT_NE(folder.error().code, base::Code::NoText);
}

TEST(ExtractTest, CancelledContextStopsBeforeReading) {
  testing_util::TempDir dir;
  const auto path = dir.Write("a.txt", "text");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The file exists and holds text, so the error can come from the context alone. Since the
  // caller's own context has ended, withinLimits does not reword it as a time limit.
  auto parts = File(ctx, path, Options{});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().code, base::Code::Canceled);
}

// One file's reading ends at its own time limit or at an allocation the
// system refuses, and either becomes that file's reason; an interrupt of
// the caller stays an interrupt.
TEST(ExtractTest, WithinLimitsGivesTheFileItsOwnOutcome) {
  using Read = std::function<base::Result<std::vector<Part>>(const base::Context&)>;
  // Stands for a reader that heeds its context: it polls in steps of 1 ms and returns the
  // context's error. The result of Sleep is ignored because the loop asks Done itself.
  const Read waits = [](const base::Context& ctx) -> base::Result<std::vector<Part>> {
    while (!ctx.Done()) (void)ctx.Sleep(std::chrono::milliseconds(1));
    return base::Fail(ctx.Err().error());
  };
  // Stands for a container whose first member was done in time and whose second was stopped; the
  // error is taken from `waits` so that it is a real deadline error.
  const Read member_waits = [&](const base::Context& ctx) -> base::Result<std::vector<Part>> {
    auto err = waits(ctx);
    std::vector<Part> parts(2);
    parts[0].Text = "read before the limit";
    parts[1].Name = "slow.rtf";
    parts[1].Err = err.error();
    return parts;
  };
  // Throws by itself, since using up real memory would depend on the machine.
  const Read exhausts = [](const base::Context&) -> base::Result<std::vector<Part>> { throw std::bad_alloc(); };
  // Also runs up to the limit but returns an error of its own, which must not be replaced by the
  // time-limit message.
  const Read fails = [](const base::Context& ctx) -> base::Result<std::vector<Part>> {
    while (!ctx.Done()) (void)ctx.Sleep(std::chrono::milliseconds(1));
    return base::Fail(base::MakeError("damaged: bad header"));
  };
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The cases hold their context by reference, so it is kept in a local that outlives them.
  const auto background = base::Context::Background();
  struct Case {
    std::string what;
    const base::Context& ctx;
    Read read;
    base::Code code;
    std::string message;
  };
  // The limit of 20 ms is cut to whole seconds in the message, hence "0s". The interrupted case
  // uses the same reader as the first; what differs is that the caller's context has ended, so the
  // error stays Canceled.
  const Case cases[] = {
      {"slow reader", background, waits, base::Code::Unsupported, "unsupported: reading it took over 0s"},
      {"slow member", background, member_waits, base::Code::Unsupported, "unsupported: reading it took over 0s"},
      {"own error at the limit", background, fails, base::Code::Other, "damaged: bad header"},
      {"out of memory", background, exhausts, base::Code::Other, "reading it ran out of memory"},
      {"interrupted", cancelled, waits, base::Code::Canceled, "context canceled"},
  };
  Options options;
  options.TimeLimit = std::chrono::milliseconds(20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = withinLimits(c.ctx, options, c.read);
    base::Error err;
    // Of these readers member_waits alone returns Parts. The text read in time must survive, and
    // the second Part's error is then compared like a whole file's.
    if (got) {
      ASSERT_EQ(got->size(), 2u);
      EXPECT_EQ((*got)[0].Text, "read before the limit");
      ASSERT_TRUE((*got)[1].Err);
      err = *(*got)[1].Err;
    } else {
      err = got.error();
    }
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.message, c.message);
  }
}

// Real documents listed in the corpus's expectations, for the kinds read as
// plain text: each expected string must appear within one line.
TEST(ExtractTest, CorpusPlainText) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    // Documents are chosen by the reader their row uses, not by a list of extensions, so the test
    // follows the table; an extension without a row is skipped.
    if (formatIndex().find(Ext(doc.file)) == nullptr || formatIndex().find(Ext(doc.file))->read != plainText) continue;
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    if (!doc.readable) {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string lines = "\n";
    for (const auto& p : *parts) lines += p.Text;
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(lines, doc.expected));
  }
  // Keeps the test from passing when the corpus is there but no document in it was chosen.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
