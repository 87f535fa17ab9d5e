// The reader's life as a process: killed from outside, replaced, started
// through a script. Needs /proc, signals and /bin/sh.

#include "extract/pdf/pdf.h"

#include "extract/extract.h"
#include "extract/readers.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace extract {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testing_util::LinesPdf;

// The reader program is the one the build made: pdf_test.cc sets it for
// the whole test binary.

base::Result<std::string> readPdf(std::string_view data, const Options& options = {}) {
  auto parts = Bytes(base::Context::Background(), "doc.pdf", data, options);
  if (!parts) return base::Fail(parts.error());
  return (*parts)[0].Text;
}

// Our own children running the reader program.
std::vector<int> readerChildren() {
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == "tolvo-kb-pdf" && state != 'Z') {
      pids.push_back(std::stoi(line.substr(0, open)));
    }
  }
  return pids;
}

// While it lives, readers are started through a script that notes each start
// in a log and then runs `then`: the reader the build made, unless told
// otherwise.
class ReaderStarts {
 public:
  explicit ReaderStarts(const std::string& then = std::string("exec '") + TKB_PDF_READER + "'") {
    const auto script =
        dir_.Write("reader.sh", "#!/bin/sh\necho started >> '" + log().string() + "'\n" + then + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setPdfReaderProgram(script);
  }
  ~ReaderStarts() { setPdfReaderProgram(TKB_PDF_READER); }
  ReaderStarts(const ReaderStarts&) = delete;
  ReaderStarts& operator=(const ReaderStarts&) = delete;

  std::size_t Count() const {
    const std::string text = testing_util::ReadFile(log());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  std::filesystem::path log() const { return dir_.path() / "starts"; }
  testing_util::TempDir dir_;
};

// Waits until our child `pid` has ended (a zombie, not yet reaped).
void awaitEnd(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// The symptom: a reader killed between two documents (the system's
// out-of-memory killer) made the next document fail when the kill had not
// taken effect by the time that document was written into its socket.
TEST(PdfTest, ReaderKilledBetweenDocumentsIsReplaced) {
  enum class When { Ended, KillPending, AfterHandOver };
  const struct {
    const char* what;
    When when;
  } cases[] = {
      {"it had ended before the document came", When::Ended},
      {"the kill had not yet taken effect", When::KillPending},
      // Stopped, it cannot take the document written into its socket; it is
      // killed while we wait for its answer.
      {"it was killed after the document was written to it", When::AfterHandOver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(readPdf(LinesPdf({{"warm up"}})));
    const auto readers = readerChildren();
    ASSERT_EQ(readers.size(), 1u);
    const int pid = readers[0];
    const ReaderStarts starts;
    std::thread killer;
    switch (c.when) {
      case When::Ended:
        ::kill(pid, SIGKILL);
        awaitEnd(pid);
        break;
      case When::KillPending:
        ::kill(pid, SIGKILL);
        break;
      case When::AfterHandOver:
        ::kill(pid, SIGSTOP);
        killer = std::thread([pid] {
          std::this_thread::sleep_for(200ms);
          ::kill(pid, SIGKILL);
        });
        break;
    }
    auto text = readPdf(LinesPdf({{"after the kill"}}));
    if (killer.joinable()) killer.join();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "after the kill\n");
    EXPECT_EQ(starts.Count(), 1u);
  }
}

// A reader that ends once it has taken a document costs that document alone:
// the document is not given to a second reader, which it could end as well.
TEST(PdfTest, ReaderThatDiesReadingIsNotReplacedForTheSameDocument) {
  ASSERT_TRUE(readPdf(LinesPdf({{"warm up"}})));
  const ReaderStarts starts;
  {
    const PdfReaderFaultForTest crash(PdfReaderFault::Crash);
    auto text = readPdf(LinesPdf({{"crashes its reader"}}));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "the PDF could not be parsed: the reader was ended by signal 6 (Aborted)");
  }
  EXPECT_EQ(starts.Count(), 0u);
  auto next = readPdf(LinesPdf({{"next"}}));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(starts.Count(), 1u);
}

// A fresh reader that ends before it takes the document is not replaced
// again: a reader that cannot start fails each document after two tries.
TEST(PdfTest, ReaderIsReplacedOnlyOnce) {
  ASSERT_TRUE(readPdf(LinesPdf({{"warm up"}})));
  const auto readers = readerChildren();
  ASSERT_EQ(readers.size(), 1u);
  const ReaderStarts starts("exit 3");
  ::kill(readers[0], SIGKILL);
  const struct {
    const char* what;
    std::size_t starts;  // counted from the beginning
  } cases[] = {
      {"the killed reader's replacement", 1},
      {"no reader left: a first and a second", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = readPdf(LinesPdf({{"never read"}}));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "the PDF could not be parsed: the reader ended with exit status 3");
    EXPECT_EQ(starts.Count(), c.starts);
  }
}

// Workers read at the same time, each with its own reader process, which
// ends with its thread.
TEST(PdfTest, ThreadsReadAtOnce) {
  const std::size_t before = readerChildren().size();
  std::vector<std::thread> threads;
  std::vector<std::string> got(4);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto text = readPdf(LinesPdf({{"worker " + std::to_string(i) + " document " + std::to_string(k)}}));
        got[i] += text ? *text : text.error().message;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(readerChildren().size(), before);
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::string want;
    for (int k = 0; k < 5; ++k)
      want += "worker " + std::to_string(i) + " document " + std::to_string(k) + "\n";
    EXPECT_EQ(got[i], want);
  }
}

// With no helper installed nothing at all is written: the temporary folder
// cannot even be found, and the answer is still the missing helpers'.
TEST(PdfNoHelperTest, WritesNothing) {
  testing_util::ScopedTmpdir tmp;
  ::setenv("TMPDIR", (tmp.path() / "missing").c_str(), 1);
  auto text =
      pdfWithHelpers(Input{.ctx = base::Context::Background(), .name = "a.pdf", .data = "x", .options = {}});
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::NoText);
  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

}  // namespace
}  // namespace extract
