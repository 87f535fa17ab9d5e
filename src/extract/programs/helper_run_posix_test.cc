/*
 * Exercises the helper functions on real folders and processes, with /bin/sh, /bin/dd and small
 * shell scripts as the programs that are run. The pure text functions and officeTarget are checked
 * by tables; the other tests look at files, output, error texts and codes, elapsed time and
 * leftover processes. The tests of time shorten the process-wide limit with HelperLimitForTest,
 * which has to exist before the run starts, because HelperTime reads the limit when it is made.
 */
#include "extract/programs/helper_run.h"

#include "extract/readers.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <tuple>

namespace extract {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HelperRunTest, LastLine) {
  // lastLine trims before it looks for the last line feed, so the blank lines after "Error: cannot
  // open file" do not count as the last line.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"one", "one"},
      {"first\nsecond\n", "second"},
      {"warning: x\r\nError: cannot open file\r\n\r\n  \n", "Error: cannot open file"},
      {"  only line with blanks \t", "only line with blanks"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(lastLine(in), want);
  }
}

TEST(HelperRunTest, WithoutFolder) {
  // One separator after the folder goes with it, which leaves "input.vsd" and not "\input.vsd".
  // The search repeats until no mention is left; the second one in the Windows row ends the text,
  // so only "and " with its blank remains.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"open /tmp/tolvo-kb-1/input.doc: gone", "/tmp/tolvo-kb-1", "open input.doc: gone"},
      {"C:\\Temp\\tolvo-kb-1\\input.vsd and C:\\Temp\\tolvo-kb-1", "C:\\Temp\\tolvo-kb-1", "input.vsd and "},
      {"no path here", "/tmp/tolvo-kb-1", "no path here"},
  };
  for (const auto& [text, folder, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(withoutFolder(text, folder), want);
  }
}

TEST(HelperRunTest, FileURL) {
  // Escaping works byte by byte: the two UTF-8 bytes C5 9E become %C5%9E, and a "%" already in the
  // path becomes %25. The drive path gets a slash in front, so both kinds of path end up with
  // three after "file:".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Temp\\x", "file:///C:/Temp/x"},
      {"/tmp/tolvo-kb-AbC123/profile", "file:///tmp/tolvo-kb-AbC123/profile"},
      // The office suite hangs on a profile URL with a raw space.
      {"/home/Jane Doe/tmp/profile", "file:///home/Jane%20Doe/tmp/profile"},
      {"C:\\Users\\\xC5\x9Eule\\100%#?", "file:///C:/Users/%C5%9Eule/100%25%23%3F"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(fileURL(in), want);
  }
}

TEST(HelperRunTest, OfficeTarget) {
  // An extension in none of the lists, the empty one included, falls through to "docx"; "pages",
  // "rtf" and "dat" take that way.
  const std::pair<const char*, const char*> cases[] = {
      {"xls", "xlsx"}, {"xlsb", "xlsx"}, {"numbers", "xlsx"}, {"sxc", "xlsx"}, {"ppt", "pptx"},
      {"key", "pptx"}, {"sxi", "pptx"},  {"pages", "docx"},   {"doc", "docx"}, {"rtf", "docx"},
      {"", "docx"},    {"dat", "docx"},  {"vsdx", "pdf"},     {"vsd", "pdf"},  {"pub", "pdf"},
      {"odg", "pdf"},  {"cdr", "pdf"},   {"wpg", "pdf"},
  };
  for (const auto& [ext, want] : cases) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(officeTarget(ext), want);
  }
}

TEST(HelperRunTest, WorkDirAndInput) {
  // Made before workDir() is called, so that the new folder lands in here and can be listed after
  // its owner is gone.
  testing_util::ScopedTmpdir tmp;
  {
    // The inner block ends the life of `dir`, which removes the folder and the inputs in it; the
    // last check of the test depends on that.
    auto dir = workDir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(dir->path().parent_path(), tmp.path());
    EXPECT_THAT(tmp.Entries("tolvo-kb-"), ElementsAre(dir->path().filename().string()));
    struct stat st {};
    ASSERT_EQ(::stat(dir->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const struct {
      const char* name;
      // Only the last extension survives, in lower case: "a/b.tar.GZ" gives "input.gz", and the
      // "a/" never reaches the path.
      const char* file;
    } inputs[] = {{"Report.PDF", "input.pdf"}, {"Makefile", "input."}, {"a/b.tar.GZ", "input.gz"}};
    for (const auto& c : inputs) {
      SCOPED_TRACE(c.name);
      auto path = writeInput(dir->path(), c.name, "bytes");
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(*path, dir->path() / c.file);
      EXPECT_EQ(testing_util::ReadFile(*path), "bytes");
      ASSERT_EQ(::stat(path->c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

TEST(HelperRunTest, RunErrorTexts) {
  testing_util::TempDir dir;
  const auto ctx = base::Context::Background();
  // The dd row asks for 5368709120 bytes against a limit of 4294967296. Its complaint contains
  // "memory", which run() tests before the plain complaint form, hence the longer text. A program
  // that cannot be started has no exit status, so its row carries the start error after the name.
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string want;  // output, or the error's text
    bool ok;
  } cases[] = {
      {"output in the folder",
       "/bin/sh",
       {"-c", "echo made > out; cat out; pwd"},
       "made\n" + dir.path().string() + "\n",
       true},
      {"complaint",
       "/bin/sh",
       {"-c", "echo 'Error: one\nError: the last one\n' >&2; exit 3"},
       "sh: exit status 3: Error: the last one",
       false},
      {"silent failure", "/bin/sh", {"-c", "exit 2"}, "sh: exit status 2", false},
      {"blank complaint counts as silence",
       "/bin/sh",
       {"-c", "echo '  ' >&2; exit 1"},
       "sh: exit status 1",
       false},
      {"killed", "/bin/sh", {"-c", "kill -9 $$"}, "sh: signal 9 (Killed)", false},
      // A 5 GiB block is over the limit; without one dd reserves it and,
      // reading the null device, touches none of it.
      {"over the memory limit",
       "/bin/dd",
       {"bs=5G", "count=1", "if=/dev/null", "of=/dev/null"},
       "dd ran out of memory (it may take 4 GiB): exit status 1: /bin/dd: memory exhausted by input buffer of size "
       "5368709120 bytes (5.0 GiB)",
       false},
      {"missing program",
       (dir.path() / "nope").string(),
       {},
       "nope: start " + (dir.path() / "nope").string() + ": No such file or directory",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = run(ctx, dir.path(), c.program, c.args);
    // Stops the test on a mismatch, because the next line reads either the value or the error
    // according to c.ok.
    ASSERT_EQ(out.has_value(), c.ok) << (out ? *out : out.error().message);
    EXPECT_EQ(c.ok ? *out : out.error().message, c.want);
  }
}

// The limit ends a helper that hangs, together with the children it started;
// cancellation ends it at once and says so.
TEST(HelperRunTest, TimeLimitAndCancellation) {
  testing_util::TempDir dir;
  // The shell notes the process id of its background sleep in "child", which lands in `dir`
  // because run() starts it there, and then hangs in a second sleep.
  const std::vector<std::string> hang = {"-c", "sleep 60 & echo $! > child; sleep 60"};
  {
    // Lives only in this block, so the cancelled run below has the usual 180 seconds and can end
    // early only through its context.
    const HelperLimitForTest short_limit(1s);
    const auto start = base::Clock::now();
    auto out = run(base::Context::Background(), dir.path(), "/bin/sh", hang);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "sh took over 1s");
    EXPECT_EQ(out.error().code, base::Code::Deadline);
    EXPECT_LT(base::Clock::now() - start, 20s);
    EXPECT_TRUE(testing_util::ProcessGone(std::stoi(testing_util::ReadFile(dir.path() / "child"))));
  }
  // The old process id must go, or the thread below would find it and cancel before the second
  // shell has started its child.
  std::filesystem::remove(dir.path() / "child");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread t([&, c = cancel] {
    // Waits up to 500 times 10 ms, about five seconds, for the new process id, then cancels in
    // either case.
    for (int i = 0; i < 500 && testing_util::ReadFile(dir.path() / "child").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    c();
  });
  auto out = run(ctx, dir.path(), "/bin/sh", hang);
  // Joined before the first ASSERT, which returns on failure: destroying a joinable std::thread
  // ends the whole program.
  t.join();
  ASSERT_FALSE(out);
  // run() asks the caller's context before it looks at the helper's error, so this is Canceled and
  // not Deadline.
  EXPECT_EQ(out.error().code, base::Code::Canceled);
  EXPECT_EQ(out.error().message, "sh: context canceled");
  EXPECT_TRUE(testing_util::ProcessGone(std::stoi(testing_util::ReadFile(dir.path() / "child"))));
}

// A document's helpers share one limit: pdftotext that spends most of it
// leaves pdftoppm only the rest, instead of a limit of its own per step.
TEST(HelperRunTest, FallbackChainSharesOneLimit) {
  testing_util::TempDir dir;
  const auto script = [&](const char* name, const char* body) {
    const auto path = dir.Write(name, std::string("#!/bin/sh\n") + body + "\n");
    // The script is run by its path, which needs the execute permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  Options options;
  options.Helpers.PdfToText = script("pdftotext", "sleep 1.2");
  options.Helpers.PdfToPPM = script("pdftoppm", "sleep 60");
  options.Helpers.Tesseract = script("tesseract", "echo never");
  const HelperLimitForTest limit(2s);
  const auto start = base::Clock::now();
  auto text = pdfWithHelpers(
      Input{.ctx = base::Context::Background(), .name = "a.pdf", .data = "%PDF-1.4", .options = options});
  const auto took = base::Clock::now() - start;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::Deadline);
  // This wording, and not "took over 2s", shows that an earlier run had already drawn on the same
  // HelperTime.
  EXPECT_EQ(text.error().message, "pdftoppm stopped: the helper programs took over 2s for this document");
  // pdftotext uses 1.2 of the 2 seconds and leaves pdftoppm about 0.8. With a fresh limit pdftoppm
  // would end only after 1.2 + 2 = 3.2 seconds, past this bound.
  EXPECT_LT(took, 3s) << "pdftoppm got a limit of its own";
}

}  // namespace
}  // namespace extract
