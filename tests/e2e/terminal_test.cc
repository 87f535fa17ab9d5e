// What reaches the terminal from text the tool did not write: file names,
// the gateway's names and messages, what the ledger holds. Escape sequences
// in any of them could rewrite the user's screen.

#include <gtest/gtest.h>

#include "local_gateway.h"
#include "testing/temp_dir.h"

namespace e2e {
namespace {

// The first byte a terminal would act on, other than the line breaks the
// tool writes itself, or npos.
std::size_t rawControl(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return i;
  }
  return std::string::npos;
}

#define EXPECT_NO_RAW_CONTROL(o)                                         \
  do {                                                                   \
    EXPECT_EQ(rawControl((o).out), std::string::npos) << (o).out;       \
    EXPECT_EQ(rawControl((o).err), std::string::npos) << (o).err;       \
  } while (0)

class TerminalTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> faults) {
    GatewayOptions opts;
    opts.db = (dir_.path() / "gateway.db").string();
    opts.faults = std::move(faults);
    gateway_ = std::make_unique<LocalGateway>(opts);
    ASSERT_TRUE(gateway_->ok()) << "the local gateway did not start";
  }
  Output tool(std::vector<std::string> args) const {
    args.insert(args.end(), {"--ledger", (dir_.path() / "ledger.db").string()});
    return RunProgram(Tool(), args,
                      {{{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                        {"TOLVO_URL", gateway_->url()},
                        {"TOLVO_API_KEY", gateway_->key()}},
                       ""});
  }
  std::string docs() const { return (dir_.path() / "docs").string(); }

  testing_util::TempDir dir_;
  std::unique_ptr<LocalGateway> gateway_;
};

TEST_F(TerminalTest, ControlCharactersInNamesAndMessagesAreEscaped) {
  // Symptom: a file name or a collection name holding "\x1b[2J" cleared the
  // screen when the tool listed it.
  start({"endpoint=put,status=400,count=1,message=\x1b[31mrefused\x07"});
  auto made = gateway_->Command({"create-collection", "ev\x1b[2Jil", "--dims", "64", "--model", "local-hash",
                                 "--owner", "demo", "--owner-name", "\x1b]0;owned\x07" "Eve"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  dir_.Write("docs/a\x1b[2J.txt", "first note\n");      // refused by the fault: its message is shown
  dir_.Write("docs/b\rfake\ttab.txt", "second note\n");  // sent
  dir_.Write("docs/c\x9b.txt", "third note\n");          // not UTF-8 either

  auto collections = tool({"collections"});
  ASSERT_EQ(collections.exit_code, 0) << collections.err;
  EXPECT_NE(collections.out.find(R"(ev\x1b[2Jil  read, write  \x1b]0;owned\aEve)"), std::string::npos)
      << collections.out;
  EXPECT_NO_RAW_CONTROL(collections);

  auto sync = tool({"sync", "ev\x1b[2Jil", docs(), "--workers", "1"});
  EXPECT_EQ(sync.exit_code, 1);
  EXPECT_NE(sync.out.find(R"(  failed   a\x1b[2J.txt: 400: \x1b[31mrefused\a)"), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find(R"(  sent     b\rfake\ttab.txt (1 chunks, )"), std::string::npos) << sync.out;
  // A byte that is not UTF-8 is named as the gateway stores it, U+FFFD.
  EXPECT_NE(sync.out.find("  sent     c\xEF\xBF\xBD.txt (1 chunks, "), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find(R"(ev\x1b[2Jil: 3 files; sent 2)"), std::string::npos) << sync.out;
  EXPECT_NO_RAW_CONTROL(sync);

  auto status = tool({"status", "ev\x1b[2Jil", "--all"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  // The tab in the name would have split its cell and shifted the columns.
  EXPECT_NE(status.out.find(R"(failed  a\x1b[2J.txt      0       )"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(R"(400: \x1b[31mrefused\a)"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(R"(sent    b\rfake\ttab.txt  1       )"), std::string::npos) << status.out;
  EXPECT_NO_RAW_CONTROL(status);

  auto history = tool({"history"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  EXPECT_NO_RAW_CONTROL(history);

  // An error printed by the entry point names the root as it was given.
  auto missing = tool({"sync", "ev\x1b[2Jil", docs() + "/\x1b[2Jgone"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find(R"(\x1b[2Jgone)"), std::string::npos) << missing.err;
  EXPECT_NO_RAW_CONTROL(missing);
}

}  // namespace
}  // namespace e2e
