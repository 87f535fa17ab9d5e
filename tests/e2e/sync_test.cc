// The sync command against a real local gateway: what is sent, what a re-run
// skips, and that the ledger stays true through faults and interruptions.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "converge.h"
#include "local_gateway.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"
#include "testing/zip_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

GatewayOptions withFaults(std::vector<std::string> faults) {
  GatewayOptions o;
  o.faults = std::move(faults);
  return o;
}

class SyncTest : public ::testing::Test {
 protected:
  void start(GatewayOptions opts = {}) {
    if (opts.db.empty()) opts.db = (dir_.path() / "gateway.db").string();
    gateway_ = std::make_unique<LocalGateway>(opts);
    ASSERT_TRUE(gateway_->ok()) << "the local gateway did not start";
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"TOLVO_URL", gateway_->url()},
            {"TOLVO_API_KEY", gateway_->key()}};
  }
  Output tool(std::vector<std::string> args) const {
    args.insert(args.end(), {"--ledger", ledger()});
    return RunProgram(Tool(), args, {env(), ""});
  }
  std::string ledger() const { return (dir_.path() / "ledger.db").string(); }
  std::string docs() const { return (dir_.path() / "docs").string(); }
  std::string gatewayDB() const { return (dir_.path() / "gateway.db").string(); }
  void converged(std::size_t documents) const {
    const Converged c =
        CheckConverged(gatewayDB(), gateway_->collection_id(), ledger(), gateway_->url(), docs(), documents);
    EXPECT_TRUE(c.ok) << c.why;
  }
  void write(const std::string& rel, const std::string& text) const { dir_.Write("docs/" + rel, text); }

  testing_util::TempDir dir_;
  std::unique_ptr<LocalGateway> gateway_;
};

TEST_F(SyncTest, SendsThenFindsEverythingUnchanged) {
  start();
  write("a.md", "# Roses\n\nRoses want six hours of sun.\n");
  write("sub/b.txt", "Lentil soup with cumin.\n");
  write("c.unknownext", "not a known format\n");
  write(".hidden.txt", "hidden\n");

  auto first = tool({"sync", "demo", docs()});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("  sent     a.md (1 chunks, "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  sent     sub/b.txt (1 chunks, "), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find(".hidden"), std::string::npos);
  EXPECT_NE(first.out.find("\ndemo: 2 files; sent 2 (2 chunks, "), std::string::npos) << first.out;
  // What no format reads is counted after the summary, hidden files not.
  EXPECT_EQ(first.err, "passed over 1 .unknownext (not formats read here; see tolvo-kb formats)\n");

  auto search = gateway_->Command({"search", "demo", "hours of sun"});
  EXPECT_NE(search.out.find("a.md"), std::string::npos) << search.out << search.err;

  auto again = tool({"sync", "demo", docs()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("  sent"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("sent 0 (0 chunks, 0 B), 2 unchanged, 0 skipped, 0 failed, 0 deleted"),
            std::string::npos)
      << again.out;
  auto verbose = tool({"sync", "demo", docs(), "-v"});
  EXPECT_NE(verbose.out.find("  =        a.md\n"), std::string::npos) << verbose.out;
}

// The tool starts its PDF reader from its own folder; a damaged PDF is
// skipped with the reader's reason and does not fail the run.
TEST_F(SyncTest, ReadsPdfsWithTheReaderBesideTheTool) {
  start();
  write("plan.pdf", testing_util::LinesPdf({{"Prune the roses in late winter"}, {"Mulch the beds in spring"}}));
  write("bad.pdf", "%PDF-1.7\nnot really\n%%EOF\n");
  auto o = tool({"sync", "demo", docs()});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("  sent     plan.pdf (1 chunks, "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  skipped  bad.pdf: the PDF cannot be opened: it is damaged or not a PDF\n"),
            std::string::npos)
      << o.out;
  auto search = gateway_->Command({"search", "demo", "mulch in spring"});
  EXPECT_NE(search.out.find("plan.pdf"), std::string::npos) << search.out << search.err;
}

TEST_F(SyncTest, UnchangedFilesAreNotRead) {
  // Same path, size and modification time but other bytes: a tool that read
  // the file would see a new digest and send it again.
  start();
  write("a.txt", "original text of the note\n");
  ASSERT_EQ(tool({"sync", "demo", docs()}).exit_code, 0);
  fs::path p = fs::path(docs()) / "a.txt";
  auto mtime = fs::last_write_time(p);
  { std::ofstream(p, std::ios::trunc) << "CHANGED! text of the note\n"; }
  fs::last_write_time(p, mtime);
  auto again = tool({"sync", "demo", docs(), "-v"});
  EXPECT_NE(again.out.find("  =        a.txt\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("  sent"), std::string::npos) << again.out;
}

TEST_F(SyncTest, DryRunSendsAndRecordsNothing) {
  start();
  write("a.txt", "some text\n");
  auto dry = tool({"sync", "demo", docs(), "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("  send     a.txt (1 chunks, "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("would send 1"), std::string::npos) << dry.out;
  auto status = tool({"status", "demo", "--all"});
  EXPECT_NE(status.out.find("demo holds 0 documents; from this machine 0 sent, 0 skipped, 0 failed.\n"),
            std::string::npos)
      << status.out << status.err;
  auto history = tool({"history"});
  EXPECT_NE(history.out.find(gateway_->collection_id() + "  1 "), std::string::npos) << history.out;
}

TEST_F(SyncTest, DeleteRemovesOnlyWhatThisMachineSentUnderTheRoots) {
  start();
  write("keep.txt", "keep me\n");
  write("gone.txt", "delete me\n");
  dir_.Write("elsewhere/other.txt", "outside the roots\n");
  ASSERT_EQ(tool({"sync", "demo", docs()}).exit_code, 0);
  ASSERT_EQ(tool({"sync", "demo", (dir_.path() / "elsewhere").string()}).exit_code, 0);
  fs::remove(fs::path(docs()) / "gone.txt");

  auto dry = tool({"sync", "demo", docs(), "--delete", "--dry-run"});
  EXPECT_NE(dry.out.find("  delete   gone.txt\n"), std::string::npos) << dry.out;
  auto del = tool({"sync", "demo", docs(), "--delete"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  EXPECT_NE(del.out.find("  deleted  gone.txt\n"), std::string::npos) << del.out;
  EXPECT_EQ(del.out.find("other.txt"), std::string::npos) << del.out;
  auto status = tool({"status", "demo", "--all"});
  EXPECT_NE(status.out.find("demo holds 2 documents; from this machine 2 sent"), std::string::npos) << status.out;
}

TEST_F(SyncTest, MaxDeleteRefusesAPassThatWouldDeleteMore) {
  start();
  for (const char* name : {"keep.txt", "a.txt", "b.txt", "c.txt"}) write(name, std::string(name) + "\n");
  ASSERT_EQ(tool({"sync", "demo", docs()}).exit_code, 0);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) fs::remove(fs::path(docs()) / name);

  auto bad = tool({"sync", "demo", docs(), "--delete", "--max-delete", "12x"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("error: invalid argument \"12x\" for \"--max-delete\" flag: expected a number of documents "
                         "or a percentage up to 100%, like 50 or 10%\n"),
            std::string::npos)
      << bad.err;

  // Three of four documents is more than half: nothing goes, and the run
  // does not fail for it.
  auto refused = tool({"sync", "demo", docs(), "--delete", "--max-delete", "50%"});
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_NE(refused.out.find("  warning  demo: --delete would delete 3 documents, more than --max-delete 50% allows "
                             "(2 of 4), so it deleted none; list them with --dry-run --delete, and raise "
                             "--max-delete to delete them\n"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(", 0 deleted, in "), std::string::npos) << refused.out;
  auto status = tool({"status", "demo"});
  EXPECT_NE(status.out.find("demo holds 4 documents; from this machine 4 sent"), std::string::npos) << status.out;

  auto listed = tool({"sync", "demo", docs(), "--delete", "--dry-run"});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_NE(listed.out.find(std::string("  delete   ") + name + "\n"), std::string::npos) << listed.out;
  }
  auto deleted = tool({"sync", "demo", docs(), "--delete", "--max-delete", "3"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_NE(deleted.out.find(", 3 deleted, in "), std::string::npos) << deleted.out;
}

// Runs the tool so that file permissions bind it. Root passes over them,
// so as root the tool runs without the capabilities that allow that; empty
// when that cannot be arranged here.
std::optional<std::vector<std::string>> boundByPermissions(const std::vector<std::string>& args) {
  if (::geteuid() != 0) {
    std::vector<std::string> argv = {Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  const std::string setpriv = "/usr/bin/setpriv";
  const std::vector<std::string> drop = {"--bounding-set=-dac_override,-dac_read_search", "--"};
  std::vector<std::string> probe = drop;
  probe.push_back("/bin/true");
  if (!fs::exists(setpriv) || RunProgram(setpriv, probe).exit_code != 0) return std::nullopt;
  std::vector<std::string> argv = {setpriv};
  argv.insert(argv.end(), drop.begin(), drop.end());
  argv.push_back(Tool());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST_F(SyncTest, DeleteLeavesWhatCouldNotBeReadAlone) {
  // A folder that could not be read made its files look gone, and --delete
  // removed their documents.
  start();
  write("keep.txt", "keep\n");
  write("gone.txt", "gone\n");
  write("locked/a.txt", "locked away\n");
  dir_.Write("more/b.txt", "in a PATH that cannot be read\n");
  const std::string more = (dir_.path() / "more").string();
  ASSERT_EQ(tool({"sync", "demo", docs(), more}).exit_code, 0);

  auto argv = boundByPermissions({"sync", "demo", docs(), more, "--delete", "--ledger", ledger()});
  if (!argv) GTEST_SKIP() << "running as root, and setpriv cannot drop the capability to read anything";
  fs::remove(fs::path(docs()) / "gone.txt");
  const fs::path locked = fs::path(docs()) / "locked";
  fs::permissions(locked, fs::perms::none);
  fs::permissions(more, fs::perms::none);
  auto o = RunProgram(argv->front(), std::vector<std::string>(argv->begin() + 1, argv->end()), {env(), ""});
  fs::permissions(locked, fs::perms::owner_all);
  fs::permissions(more, fs::perms::owner_all);

  EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("  deleted  docs/gone.txt\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  warning  " + locked.string() + ": open " + locked.string() + ": Permission denied\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("  warning  " + locked.string() +
                       ": could not be read, nor could 1 other path, so --delete leaves the 2 documents under "
                       "them alone\n"),
            std::string::npos)
      << o.out;
  auto status = tool({"status", "demo"});
  EXPECT_NE(status.out.find("demo holds 3 documents; from this machine 3 sent"), std::string::npos) << status.out;
}

TEST_F(SyncTest, NamesThatAreNotUTF8ConvergeAndAreDeleted) {
  // Such a file was sent again on every run, and --delete forgot its row
  // but left its document on the gateway.
  start();
  write("bad\xff.txt", "a name that is not UTF-8\n");
  auto first = tool({"sync", "demo", docs()});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("  sent     bad\uFFFD.txt (1 chunks, "), std::string::npos) << first.out;

  auto again = tool({"sync", "demo", docs()});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("sent 0 (0 chunks, 0 B), 1 unchanged"), std::string::npos) << again.out;

  fs::remove(fs::path(docs()) / "bad\xff.txt");
  write("other.txt", "something to read\n");
  auto del = tool({"sync", "demo", docs(), "--delete"});
  EXPECT_EQ(del.exit_code, 0) << del.out << del.err;
  EXPECT_NE(del.out.find("  deleted  bad\uFFFD.txt\n"), std::string::npos) << del.out;
  auto status = tool({"status", "demo"});
  EXPECT_NE(status.out.find("demo holds 1 documents; from this machine 1 sent"), std::string::npos) << status.out;
}

TEST_F(SyncTest, WaitsWhenTheGatewayAsksAndSaysSo) {
  start(withFaults({"endpoint=put,status=429,retry-after=1,count=1,message=slow down"}));
  write("a.txt", "text\n");
  auto o = tool({"sync", "demo", docs()});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("  ..       waiting 1s: slow down\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  sent     a.txt"), std::string::npos) << o.out;
}

TEST_F(SyncTest, RefusedDocumentsFailTheRunAndAreRetriedNextTime) {
  start(withFaults({"endpoint=put,status=400,count=1,message=bad document"}));
  write("a.txt", "text\n");
  auto o = tool({"sync", "demo", docs()});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("  failed   a.txt: 400: bad document\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "error: 1 document(s) failed; run again to retry them\n");
  auto again = tool({"sync", "demo", docs()});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("  sent     a.txt"), std::string::npos) << again.out;
}

TEST_F(SyncTest, CollectionErrorsEndTheRun) {
  start();
  write("a.txt", "text\n");
  auto missing = tool({"sync", "nope", docs()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("error: reading collection nope: 404: ")) << missing.err;
  auto empty = tool({"sync", "demo", (dir_.path() / "docs/none").string()});
  EXPECT_EQ(empty.exit_code, 1);
}

// Starts a sync that is slowed down by the gateway, lets it send a few
// documents, then stops it with `sig`.
Output interruptedSync(SyncTest& t, const std::vector<std::string>& args, int sig,
                       std::map<std::string, std::string> env) {
  Background run(Tool(), args, {env, ""});
  auto line = run.WaitForLine("  sent ");
  EXPECT_TRUE(line.has_value()) << "no document was sent before the interruption";
  run.Signal(sig);
  (void)t;
  return run.Wait();
}

// SIGTERM (`timeout`, a service stop) and SIGHUP (a closed terminal) used
// to end the process at once, leaving the run unfinished with no counts.
TEST_F(SyncTest, InterruptClosesTheRunAndTheNextRunCompletes) {
  const struct {
    const char* what;
    int sig;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each signal against a fresh gateway, ledger and folder.
    gateway_.reset();
    for (const char* gone : {"docs", "gateway.db", "gateway.db-wal", "gateway.db-shm", "ledger.db", "ledger.db-wal",
                             "ledger.db-shm"}) {
      std::filesystem::remove_all(dir_.path() / gone);
    }
    start(withFaults({"endpoint=put,delay-ms=150,count=-1"}));
    for (int i = 0; i < 30; ++i) write("f" + std::to_string(100 + i) + ".txt", "note " + std::to_string(i) + "\n");
    auto o = interruptedSync(*this, {"sync", "demo", docs(), "--workers", "2", "--ledger", ledger()}, c.sig, env());
    EXPECT_EQ(o.exit_code, 1) << "-1 is death by a signal; " << o.err;
    EXPECT_NE(o.out.find("\ndemo: 30 files; sent "), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("error: "), std::string::npos);
    auto history = tool({"history"});
    EXPECT_EQ(history.out.find("unfinished"), std::string::npos) << history.out;

    auto next = tool({"sync", "demo", docs()});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    auto status = tool({"status", "demo"});
    EXPECT_NE(status.out.find("demo holds 30 documents; from this machine 30 sent, 0 skipped, 0 failed."),
              std::string::npos)
        << status.out;
  }
}

TEST_F(SyncTest, WatchSendsAChangeAndEndsCleanlyOnSigterm) {
  start();
  write("a.txt", "note a\n");
  Background run(Tool(), {"watch", "demo", docs(), "--ledger", ledger()}, {env(), ""});
  ASSERT_TRUE(run.WaitForLine("(first sync)").has_value()) << "the first sync did not end";
  write("b.txt", "note b\n");
  auto sent = run.WaitForLine("  sent ");
  ASSERT_TRUE(sent.has_value()) << "the change was not sent";
  EXPECT_TRUE(sent->starts_with("  sent     b.txt (1 chunks, ")) << *sent;
  // Stopped between cycles, the watch ends as a finished sync does.
  ASSERT_TRUE(run.WaitForLine("(changes)").has_value());
  run.Signal(SIGTERM);
  auto o = run.Wait();
  EXPECT_EQ(o.exit_code, 0) << "-1 is death by a signal; " << o.err;
  EXPECT_EQ(o.err, "");
  auto history = tool({"history"});
  EXPECT_EQ(history.out.find("unfinished"), std::string::npos) << history.out;
}

TEST_F(SyncTest, ClosedOutputStopsTheRunAndClosesItsRecord) {
  // `tolvo-kb sync ... | head` used to die of SIGPIPE at the first line
  // written after the reader had gone, leaving the run unfinished.
  start(withFaults({"endpoint=put,delay-ms=150,count=-1"}));
  for (int i = 0; i < 30; ++i) write("f" + std::to_string(100 + i) + ".txt", "note " + std::to_string(i) + "\n");
  Background run(Tool(), {"sync", "demo", docs(), "--workers", "2", "--ledger", ledger()}, {env(), ""});
  ASSERT_TRUE(run.WaitForLine("  sent ").has_value()) << "no document was sent";
  run.CloseOutput();
  auto o = run.Wait();
  EXPECT_EQ(o.exit_code, 1) << "-1 is death by a signal; " << o.err;
  EXPECT_EQ(o.err, "error: standard output was closed (Broken pipe); the run was stopped\n");

  auto history = tool({"history"});
  EXPECT_EQ(history.out.find("unfinished"), std::string::npos) << history.out;
  // What was sent before the stop is in the ledger, and the run stopped
  // early instead of sending everything to nobody.
  auto status = tool({"status", "demo"});
  auto from = status.out.find("from this machine ");
  ASSERT_NE(from, std::string::npos) << status.out << status.err;
  int recorded = std::atoi(status.out.c_str() + from + 18);
  EXPECT_GE(recorded, 1) << status.out;
  EXPECT_LT(recorded, 30) << status.out;

  auto next = tool({"sync", "demo", docs()});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  auto after = tool({"status", "demo"});
  EXPECT_NE(after.out.find("demo holds 30 documents; from this machine 30 sent, 0 skipped, 0 failed."),
            std::string::npos)
      << after.out;
}

TEST_F(SyncTest, KillLeavesTheRunUnfinishedAndTheNextRunConverges) {
  start(withFaults({"endpoint=put,delay-ms=150,count=-1"}));
  for (int i = 0; i < 30; ++i) write("f" + std::to_string(100 + i) + ".txt", "note " + std::to_string(i) + "\n");
  auto o = interruptedSync(*this, {"sync", "demo", docs(), "--ledger", ledger()}, SIGKILL, env());
  EXPECT_EQ(o.exit_code, -1);
  auto history = tool({"history"});
  EXPECT_NE(history.out.find("unfinished"), std::string::npos) << history.out;

  auto next = tool({"sync", "demo", docs()});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  // Documents that arrived before the kill are adopted, not sent again.
  auto sent_again = static_cast<int>(std::count(next.out.begin(), next.out.end(), '\n'));
  EXPECT_LE(sent_again, 30 + 3);
  auto status = tool({"status", "demo"});
  EXPECT_NE(status.out.find("demo holds 30 documents; from this machine 30 sent, 0 skipped, 0 failed."),
            std::string::npos)
      << status.out;
  auto last = tool({"sync", "demo", docs()});
  EXPECT_NE(last.out.find("30 unchanged"), std::string::npos) << last.out;
  converged(30);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST_F(SyncTest, VectorsOfTheWrongLengthFailTheDocument) {
  start(withFaults({"endpoint=embeddings,body=wrong-dims,count=1"}));
  write("a.txt", "text\n");
  auto o = tool({"sync", "demo", docs()});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("  failed   a.txt: local-hash gave 63 dimensions and the collection takes 64\n"),
            std::string::npos)
      << o.out;
}

TEST_F(SyncTest, MaxSizeSkipsLargerFiles) {
  start();
  write("big.txt", std::string(2 << 20, 'a') + "\n");
  write("small.txt", "small\n");
  auto o = tool({"sync", "demo", docs(), "--max-size", "1"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("  skipped  big.txt: unsupported: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  sent     small.txt"), std::string::npos) << o.out;
  auto again = tool({"sync", "demo", docs(), "--max-size", "1"});
  EXPECT_NE(again.out.find("(as before; --retry reads it again)"), std::string::npos) << again.out;
  auto retry = tool({"sync", "demo", docs(), "--max-size", "0", "--retry"});
  EXPECT_NE(retry.out.find("  sent     big.txt"), std::string::npos) << retry.out;
}

// Workbooks and OpenDocument files, packaged and flat, are read and sent
// like plain text.
TEST_F(SyncTest, SendsWorkbooksAndOpenDocumentFiles) {
  start();
  using testing_util::MakeZip;
  using testing_util::ZipMember;
  write("plan.xlsx",
        MakeZip({
            {"xl/workbook.xml",
             "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Beds\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
            {"xl/sharedStrings.xml", "<sst><si><t>Broad beans in the north bed</t></si></sst>"},
            {"xl/worksheets/sheet1.xml",
             "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"},
        }));
  const auto odf = [](const std::string& kind, const std::string& body) {
    return "<office:document-content xmlns:office=\"urn:o\" xmlns:text=\"urn:t\" xmlns:table=\"urn:tb\" "
           "xmlns:draw=\"urn:d\"><office:body><office:" +
           kind + ">" + body + "</office:" + kind + "></office:body></office:document-content>";
  };
  const auto package = [&](const std::string& kind, const std::string& body) {
    return MakeZip({ZipMember{.name = "content.xml", .data = odf(kind, body)}});
  };
  write("diary.odt", package("text", "<text:p>Sow parsnips in spring</text:p>"));
  write("seeds.ods", package("spreadsheet",
                             "<table:table table:name=\"Tin\"><table:table-row><table:table-cell>"
                             "<text:p>Lettuce Little Gem</text:p></table:table-cell>"
                             "</table:table-row></table:table>"));
  write("talk.odp",
        package("presentation", "<draw:page draw:name=\"page1\"><text:p>Growing garlic</text:p>"
                                "</draw:page>"));
  write("compost.fodt", odf("text", "<text:p>Turn the heap every few weeks</text:p>"));

  auto o = tool({"sync", "demo", docs()});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  for (const char* f : {"plan.xlsx", "diary.odt", "seeds.ods", "talk.odp", "compost.fodt"}) {
    EXPECT_NE(o.out.find("  sent     " + std::string(f) + " ("), std::string::npos) << o.out;
  }
  auto search = gateway_->Command({"search", "demo", "Lettuce Little Gem"});
  EXPECT_NE(search.out.find("seeds.ods"), std::string::npos) << search.out << search.err;
}

TEST_F(SyncTest, SendsTheTextOfWordDocumentsAndPresentations) {
  start();
  write("report.docx",
        testing_util::MakeZip(
            {{"word/document.xml",
              "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/>"
              "</w:pPr><w:r><w:t>Hive census</w:t></w:r></w:p><w:p><w:r><w:t>Eleven colonies "
              "came through the winter.</w:t></w:r></w:p></w:body></w:document>"}}));
  write("talk.pptx",
        testing_util::MakeZip({{"ppt/slides/slide1.xml",
                                "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:sp><p:txBody><a:p><a:r>"
                                "<a:t>Orion rises in the east after dusk</a:t></a:r></a:p></p:txBody>"
                                "</p:sp></p:sld>"}}));
  write("broken.docx", "PK\x03\x04 not really a package");
  auto o = tool({"sync", "demo", docs()});
  EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("  sent     report.docx (1 chunks, "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  sent     talk.pptx (1 chunks, "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  skipped  broken.docx: not a zip archive"), std::string::npos) << o.out;
  auto search = gateway_->Command({"search", "demo", "colonies through the winter"});
  EXPECT_NE(search.out.find("report.docx"), std::string::npos) << search.out << search.err;
  search = gateway_->Command({"search", "demo", "Orion after dusk"});
  EXPECT_NE(search.out.find("talk.pptx"), std::string::npos) << search.out << search.err;
}

// An archive's members are documents of their own. A member that is gone
// when the archive is read again is deleted from the collection at once:
// the archive itself is still there, so this needs no --delete.
TEST_F(SyncTest, MembersGoneFromAnArchiveAreDeleted) {
  start();
  using testing_util::MakeZip;
  const auto archive = [&](std::vector<testing_util::ZipMember> members) {
    write("garden.zip", MakeZip(members));
  };
  archive({{"beds/roses.txt", "Roses want six hours of sun."},
           {"beds/leeks.md", "# Leeks\n\nEarth up the leeks in August."},
           {"photo.jpg.bin", "not a format"}});
  auto first = tool({"sync", "demo", docs()});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("  sent     garden.zip!/beds/roses.txt (1 chunks, "), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("  sent     garden.zip!/beds/leeks.md (1 chunks, "), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("\ndemo: 1 files; sent 2 "), std::string::npos) << first.out;

  const struct {
    const char* what;
    std::vector<std::string> flags;
    std::vector<testing_util::ZipMember> members;
    std::string gone, kept;
  } cases[] = {
      {"without --delete",
       {},
       {{"beds/roses.txt", "Roses want six hours of sun."}},
       "beds/leeks.md",
       "beds/roses.txt"},
      {"with --delete",
       {"--delete"},
       {{"beds/tulips.txt", "Plant tulips in November."}},
       "beds/roses.txt",
       "beds/tulips.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    archive(c.members);
    std::vector<std::string> dry = {"sync", "demo", docs(), "--dry-run"};
    dry.insert(dry.end(), c.flags.begin(), c.flags.end());
    auto would = tool(dry);
    EXPECT_NE(would.out.find("  delete   garden.zip!/" + c.gone + ": no longer in garden.zip\n"),
              std::string::npos)
        << would.out;

    std::vector<std::string> args = {"sync", "demo", docs()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto run = tool(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("  deleted  garden.zip!/" + c.gone + ": no longer in garden.zip\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", 1 deleted, "), std::string::npos) << run.out;
    auto status = tool({"status", "demo", "--all"});
    EXPECT_NE(status.out.find("demo holds 1 documents; from this machine 1 sent"), std::string::npos)
        << status.out << status.err;
    EXPECT_EQ(status.out.find(c.gone), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("garden.zip!/" + c.kept), std::string::npos) << status.out;

    // Nothing is left to do.
    auto again = tool(args);
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("sent 0 (0 chunks, 0 B), 1 unchanged, 0 skipped, 0 failed, 0 deleted"),
              std::string::npos)
        << again.out;
  }
  auto search = gateway_->Command({"search", "demo", "earth up the leeks"});
  EXPECT_EQ(search.out.find("leeks.md"), std::string::npos) << search.out << search.err;
}

TEST_F(SyncTest, ReadOnlyKeyMayOnlyDryRun) {
  start();
  write("a.txt", "text\n");
  auto key = gateway_->Command({"create-key", "--owner", "reader", "--grant", gateway_->collection_id() + "=r"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  std::string reader_key = key.out.substr(0, key.out.find('\n'));
  auto env_r = env();
  env_r["TOLVO_API_KEY"] = reader_key;
  auto o = RunProgram(Tool(), {"sync", "demo", docs(), "--ledger", ledger()}, {env_r, ""});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "error: this key may read collection demo but not add to it\n");
  EXPECT_NE(o.out.find("\ndemo: 0 files; sent 0"), std::string::npos) << o.out;
  auto dry = RunProgram(Tool(), {"sync", "demo", docs(), "--dry-run", "--ledger", ledger()}, {env_r, ""});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("  send     a.txt"), std::string::npos) << dry.out;
  auto cols = RunProgram(Tool(), {"collections"}, {env_r, ""});
  EXPECT_NE(cols.out.find("demo  read    "), std::string::npos) << cols.out;
}

TEST_F(SyncTest, TwoSyncsOnOneLedgerAtOnceBothComplete) {
  start();
  for (int i = 0; i < 40; ++i) write("f" + std::to_string(i) + ".txt", "note " + std::to_string(i) + "\n");
  Background a(Tool(), {"sync", "demo", docs(), "--ledger", ledger()}, {env(), ""});
  Background b(Tool(), {"sync", "demo", docs(), "--ledger", ledger()}, {env(), ""});
  auto oa = a.Wait();
  auto ob = b.Wait();
  EXPECT_EQ(oa.exit_code, 0) << oa.out << oa.err;
  EXPECT_EQ(ob.exit_code, 0) << ob.out << ob.err;
  auto status = tool({"status", "demo"});
  EXPECT_NE(status.out.find("demo holds 40 documents; from this machine 40 sent, 0 skipped, 0 failed."),
            std::string::npos)
      << status.out;
  converged(40);
}

TEST_F(SyncTest, ConnectionsClosedMidRunLeaveTheLedgerTrue) {
  start(withFaults({"endpoint=put,close=true,count=2"}));
  for (int i = 0; i < 5; ++i) write("f" + std::to_string(i) + ".txt", "note " + std::to_string(i) + "\n");
  auto o = tool({"sync", "demo", docs(), "--workers", "1"});
  EXPECT_EQ(o.exit_code, 1);
  ASSERT_TRUE(o.err.starts_with("error: ")) << o.err;
  int failed = std::atoi(o.err.c_str() + 7);
  EXPECT_GE(failed, 1);
  EXPECT_EQ(o.err, "error: " + std::to_string(failed) + " document(s) failed; run again to retry them\n");
  // The next run sends exactly what failed and nothing that arrived.
  auto next = tool({"sync", "demo", docs()});
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("sent " + std::to_string(failed) + " "), std::string::npos) << next.out;
  EXPECT_NE(next.out.find(std::to_string(5 - failed) + " unchanged"), std::string::npos) << next.out;
}

TEST_F(SyncTest, ReportHasALinePerOutcomeWithItsFile) {
  start();
  write("a.md", "# Roses\n\nRoses want six hours of sun.\n");
  write("empty.txt", "");
  write("box.zip", testing_util::MakeZip({{"in/one.md", "first member\n"}, {"two.txt", "second member\n"}}));
  write("gone.txt", "soon removed\n");
  const std::string report = (dir_.path() / "report.jsonl").string();
  auto lines = [&] {
    std::ifstream in(report);
    std::map<std::string, nlohmann::json> by_name;
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << line;
      if (!j.is_discarded()) by_name[j["name"].get<std::string>()] = j;
    }
    return by_name;
  };
  auto path = [&](const std::string& rel) { return (fs::path(docs()) / rel).string(); };

  auto first = tool({"sync", "demo", docs(), "--report", report});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  auto got = lines();
  ASSERT_EQ(got.size(), 5u) << first.out;
  EXPECT_EQ(got["a.md"]["state"], "sent");
  EXPECT_EQ(got["a.md"]["file"], path("a.md"));
  EXPECT_EQ(got["a.md"]["chunks"], 1);
  EXPECT_GT(got["a.md"]["bytes"].get<int>(), 0);
  EXPECT_EQ(got["a.md"]["reader"], "built-in");
  EXPECT_TRUE(got["a.md"]["seconds"].is_number());
  EXPECT_EQ(got["empty.txt"]["state"], "skipped");
  EXPECT_EQ(got["empty.txt"]["reason"], "no text in it");
  // Members name the file they came from.
  EXPECT_EQ(got["box.zip!/in/one.md"]["file"], path("box.zip"));
  EXPECT_EQ(got["box.zip!/two.txt"]["state"], "sent");

  // A re-run decides files from the ledger alone, and still names them;
  // a deletion has no file behind it.
  fs::remove(path("gone.txt"));
  auto again = tool({"sync", "demo", docs(), "--delete", "--report", report});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  got = lines();
  ASSERT_EQ(got.size(), 5u) << again.out;
  EXPECT_EQ(got["a.md"]["state"], "unchanged");
  EXPECT_EQ(got["a.md"]["file"], path("a.md"));
  EXPECT_EQ(got["a.md"]["reader"], nullptr);
  EXPECT_EQ(got["empty.txt"]["reason"], "no text in it (as before; --retry reads it again)");
  EXPECT_EQ(got["gone.txt"]["state"], "deleted");
  EXPECT_EQ(got["gone.txt"]["file"], nullptr);

  // A report that cannot be written fails the command before anything is sent.
  auto nowhere = tool({"sync", "demo", docs(), "--report", docs() + "/missing/report.jsonl"});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_TRUE(nowhere.err.starts_with("error: writing the report " + docs() + "/missing/report.jsonl: "))
      << nowhere.err;
}

TEST_F(SyncTest, ShowGivesTheChunksSyncSends) {
  start();
  std::string long_md = "# Garden\n\n## Roses\n\n";
  for (int i = 0; i < 80; ++i) long_md += "Roses want six hours of sun and a deep watering each week. ";
  long_md += "\n\n## Herbs\n\n- basil\n- thyme\n\n| herb | sun |\n|---|---|\n| basil | full |\n";
  write("long.md", long_md);
  write("box.zip", testing_util::MakeZip({{"in/one.md", "# One\n\nfirst member\n"},
                                          {"two.txt", "second member\n"},
                                          {"empty.txt", ""}}));
  write("page.html", "<html><body><h1>Soup</h1><p>Lentils and cumin.</p><ul><li>salt</li></ul></body></html>");
  write("plan.pdf", testing_util::LinesPdf({{"Prune the roses in late winter"}, {"Mulch the beds in spring"}}));
  ASSERT_EQ(tool({"sync", "demo", docs()}).exit_code, 0);

  std::string why;
  const auto sent = GatewayChunks(gatewayDB(), gateway_->collection_id(), &why);
  ASSERT_TRUE(why.empty()) << why;
  std::map<std::string, std::vector<std::string>> shown;
  std::map<std::string, std::string> skipped;
  for (const char* file : {"long.md", "box.zip", "page.html", "plan.pdf"}) {
    // No gateway, ledger or key: the environment names none.
    auto o = RunProgram(Tool(), {"show", "--json", (fs::path(docs()) / file).string()},
                        {{{"XDG_CONFIG_HOME", (dir_.path() / "nothing").string()}}, ""});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      auto j = nlohmann::json::parse(line);
      const std::string doc = j["document"];
      if (j.contains("skipped")) {
        skipped[doc] = j["skipped"];
        continue;
      }
      shown[doc].push_back(j["text"]);
      EXPECT_EQ(j["chunk"].get<std::size_t>(), shown[doc].size()) << line;
    }
  }
  EXPECT_GT(shown["long.md"].size(), 1u);
  EXPECT_EQ(shown, sent);
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{{"box.zip!/empty.txt", "no text in it"}}));
  EXPECT_FALSE(fs::exists(dir_.path() / "nothing")) << "show wrote a configuration or ledger";
}

}  // namespace
}  // namespace e2e
