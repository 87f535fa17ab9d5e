// The status line of a sync on a terminal, seen through a pseudo-terminal:
// what it says while a file is held long, and that the lines the tool
// always prints reach the screen as they would without it.

#include <gtest/gtest.h>

#include <filesystem>

#include "local_gateway.h"
#include "testing/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// What the tool wrote, after a line break for a start: the terminal turned
// each of its line breaks into CR LF, while the status line draws with CR.
std::string written(std::string s) {
  for (std::size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at)) s.replace(at, 2, "\n");
  return "\n" + s;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = std::make_unique<LocalGateway>();
    ASSERT_TRUE(gateway_->ok()) << "the local gateway did not start";
    dir_.Write("docs/a.md", "# Roses\n\nRoses want six hours of sun.\n");
    dir_.Write("docs/b.txt", "Lentil soup with cumin.\n");
    dir_.Write("docs/c.txt", "Basil needs warmth.\n");
    dir_.Write("docs/slow.doc", "not really a Word file");
    // The office program the tool finds first on PATH; it takes its time
    // and converts nothing. Only its name and its wait matter here.
    dir_.Write("bin/soffice", "#!/bin/sh\nsleep 3\nexit 1\n");
    fs::permissions(dir_.path() / "bin" / "soffice", fs::perms::owner_all);
  }

  Output sync(const std::string& term) const {
    RunOptions opts;
    opts.env = {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                {"TOLVO_URL", gateway_->url()},
                {"TOLVO_API_KEY", gateway_->key()},
                {"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"}};
    if (!term.empty()) opts.env["TERM"] = term;
    opts.terminal = true;
    return RunProgram(Tool(),
                      {"sync", "demo", (dir_.path() / "docs").string(), "--workers", "2", "--ledger",
                       (dir_.path() / "ledger.db").string()},
                      opts);
  }

  testing_util::TempDir dir_;
  std::unique_ptr<LocalGateway> gateway_;
};

TEST_F(ProgressTest, NamesWhatAWorkerHoldsAndLeavesTheLinesAlone) {
  const Output o = sync("xterm");
  const std::string screen = written(o.out);
  ASSERT_EQ(o.exit_code, 0) << screen << o.err;
  // Drawn in place, and naming the program the held file waits for.
  EXPECT_NE(screen.find("\r  3 of 4 files, 3 sent"), std::string::npos) << screen;
  EXPECT_NE(screen.find("; soffice: slow.doc 2 s\x1b[K"), std::string::npos) << screen;
  // Each line the tool always prints stands whole on its own line: after
  // the line before it, or where the status line was just erased.
  for (const std::string line : {"  sent     a.md (1 chunks, ", "  sent     b.txt (1 chunks, ",
                                 "  skipped  slow.doc: soffice: exit status 1\n", "\ndemo: 4 files; sent 3 (3 chunks, "}) {
    const auto at = screen.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << screen;
    const bool own_line = at == 0 || screen[at - 1] == '\n' || (at >= 3 && screen.substr(at - 3, 3) == "\x1b[K");
    EXPECT_TRUE(own_line) << line << " in\n" << screen;
  }
  // Erased before the summary, and nothing drawn after it.
  const auto last_sequence = screen.rfind('\x1b');
  ASSERT_NE(last_sequence, std::string::npos);
  EXPECT_EQ(screen.substr(last_sequence - 1, 4), "\r\x1b[K") << screen;
  EXPECT_LT(last_sequence, screen.find("\ndemo: 4 files;")) << screen;
}

TEST_F(ProgressTest, NoneOnADumbTerminal) {
  for (const char* term : {"dumb", ""}) {
    SCOPED_TRACE(*term ? term : "TERM unset");
    const Output o = sync(term);
    const std::string screen = written(o.out);
    ASSERT_EQ(o.exit_code, 0) << screen << o.err;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\r'), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n\ndemo: 4 files; "), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace e2e
