#include "kbsync/sync.h"

#include "base/paths.h"
#include "kbsync/ledger.h"
#include "kbsync/sync_test_gateway.h"
#ifndef _WIN32
#include "kbsync/walk_test_tree.h"
#endif
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Whole runs of the engine against the fake gateway and a ledger of their
// own, with the tree a test builds.
class SyncRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = OpenLedger(ctx_, tmp_.path() / "ledger.db");
    ASSERT_TRUE(l) << l.error().message;
    ledger_ = std::move(*l);
  }

  struct Outcome {
    std::vector<std::string> events;  // "kind name: detail"
    Report report;
    base::Status status;
  };

  Outcome sync(Options o) {
    o.Collection = "demo";
    o.Workers = 1;
    Outcome out;
    EmitFunc emit = [&](const Event& e) { out.events.push_back(e.Kind + " " + e.Name + ": " + e.Detail); };
    auto [report, status] = Sync(ctx_, client_, *ledger_, emit, o);
    out.report = report;
    out.status = status;
    return out;
  }

  // A row as a run that sent `name` from `path` would have left it.
  void sentBefore(const std::string& name, const std::string& path) {
    Entry e;
    e.Gateway = client_.Identity();
    e.Collection = "c1";
    e.Name = name;
    e.File = path;
    e.Size = 1;
    e.Digest = "sha256:earlier";
    e.State = std::string(kStateSent);
    e.Chunks = 1;
    ASSERT_TRUE(ledger_->Put(ctx_, e));
  }

  std::vector<std::string> rowNames() {
    std::vector<std::string> out;
    auto rows = ledger_->Entries(ctx_, client_.Identity(), "c1");
    for (const auto& e : rows ? *rows : std::vector<Entry>{}) out.push_back(e.Name);
    return out;
  }

  // As the program prints it: UTF-8, with the system's own separators.
  std::string path(const std::string& rel) const {
    return base::PathText((tmp_.path() / base::PathFromText(rel)).make_preferred());
  }

  base::Context ctx_ = base::Context::Background();
  testing_util::TempDir tmp_;
  kbsync_test::FakeGateway gateway_;
  Client client_ = gateway_.client();
  std::unique_ptr<Ledger> ledger_;
};

// A folder that cannot be read is made from a path longer than POSIX
// systems open; Windows has no such limit for the wide calls.
#ifndef _WIN32
TEST_F(SyncRunTest, DeleteLeavesWhatCouldNotBeReadAlone) {
  // A folder the walk could not read made every file under it look gone,
  // and --delete removed their documents.
  tmp_.Write("docs/a.txt", "a");
  kbsync_test::DeepTree deep(tmp_.path() / "docs" / "deep");
  ASSERT_TRUE(deep.ok());
  sentBefore("gone.txt", path("docs/gone.txt"));
  sentBefore("deep/far/x.txt", deep.path() + "/x.txt");
  sentBefore("deep/far/y.txt", deep.path() + "/y.txt");
  sentBefore("y.txt", path("elsewhere/y.txt"));

  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    gateway_.clearLog();
    Options o;
    o.Roots = {path("docs")};
    o.Delete = true;
    o.DryRun = dry;
    auto out = sync(o);
    ASSERT_TRUE(out.status) << out.status.error().message;

    // The walk names the folder it could not open; the deletion pass says
    // once what it left alone because of it.
    auto unreadable = std::find_if(out.events.begin(), out.events.end(),
                                   [](const std::string& e) { return e.starts_with("warning "); });
    ASSERT_NE(unreadable, out.events.end());
    const std::string folder = unreadable->substr(8, unreadable->find(": ") - 8);
    EXPECT_TRUE((deep.path() + "/").starts_with(folder + "/")) << folder;
    EXPECT_EQ(out.events.back(),
              "warning " + folder + ": could not be read, so --delete leaves the 2 documents under it alone");
    EXPECT_EQ(std::count_if(out.events.begin(), out.events.end(),
                            [](const std::string& e) { return e.starts_with("warning "); }),
              2);
    EXPECT_EQ(out.report.Deleted, 1);
    if (dry) {
      EXPECT_THAT(out.events, Contains("would-delete gone.txt: "));
      EXPECT_THAT(gateway_.log(), IsEmpty());
    } else {
      EXPECT_THAT(out.events, Contains("deleted gone.txt: "));
      EXPECT_THAT(gateway_.log(), ElementsAreArray({"PUT a.txt", "DELETE gone.txt"}));
    }
  }
  EXPECT_THAT(rowNames(), ElementsAreArray({"a.txt", "deep/far/x.txt", "deep/far/y.txt", "y.txt"}));
}
#endif

TEST_F(SyncRunTest, FilesOfOneDocumentNameAreSentOnce) {
  // Both files were put under one name, each overwriting the other, and
  // every run sent both again.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path under the case's folder, content
    std::vector<std::string> roots;                          // under the case's folder; empty: the folder
    std::string name;                                        // the one document name
    std::string first, second;                               // the files met first and second
  } cases[] = {
      {"two PATHs with the same last element",
       {{"a/docs/x.txt", "from a"}, {"b/docs/x.txt", "from b"}},
       {"a/docs", "b/docs"},
       "docs/x.txt",
       "a/docs/x.txt",
       "b/docs/x.txt"},
      {"composed and decomposed spellings",
       {{"caf\xc3\xa9.txt", "composed"}, {"cafe\xcc\x81.txt", "decomposed"}},
       {},
       "caf\xc3\xa9.txt",
       "cafe\xcc\x81.txt",  // its bytes come first in the folder
       "caf\xc3\xa9.txt"},
#ifndef _WIN32
      // Windows names are UTF-16: no file name holds bytes that are not UTF-8.
      {"bad bytes that read the same",
       {{"x\xff.txt", "ff"}, {"x\xfe.txt", "fe"}},
       {},
       "x\uFFFD.txt",
       "x\xfe.txt",
       "x\xff.txt"},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "case" + std::to_string(n++) + "/";
    for (const auto& [rel, text] : c.files) tmp_.Write(dir + rel, text);
    Options o;
    for (const auto& r : c.roots) o.Roots.push_back(path(dir + r));
    if (c.roots.empty()) o.Roots = {path(dir)};
    const std::string failed = "failed " + c.name + ": " + path(dir + c.second) +
                               " has the same document name as " + path(dir + c.first);

    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      gateway_.clearLog();
      auto out = sync(o);
      ASSERT_TRUE(out.status) << out.status.error().message;
      EXPECT_EQ(out.report.Files, 2);
      const std::string first_event = (run == 1 ? "sent " : "unchanged ") + c.name + ": ";
      // The feeder reports the second while a worker holds the first.
      EXPECT_THAT(out.events, UnorderedElementsAreArray({first_event, failed}));
      if (run == 1) {
        EXPECT_THAT(gateway_.log(), ElementsAreArray({"PUT " + c.name}));
      } else {
        EXPECT_THAT(gateway_.log(), IsEmpty());
      }
    }
    auto doc = gateway_.docs()[c.name];
    ASSERT_EQ(doc.texts.size(), 1u);
    EXPECT_EQ(doc.texts[0], testing_util::ReadFile(base::PathFromText(path(dir + c.first))));
  }
}

TEST_F(SyncRunTest, OneWorkerReportsInNameOrderOnEveryRun) {
  // Files decided from their rows alone and files that are read take one
  // road with one worker, so the report stays in name order.
  tmp_.Write("docs/a.txt", "alpha");
  tmp_.Write("docs/b.txt", "");
  tmp_.Write("docs/c.txt", "charlie");
  tmp_.Write("docs/d/e.txt", "echo");
  Options o;
  o.Roots = {path("docs")};
  auto first = sync(o);
  ASSERT_TRUE(first.status) << first.status.error().message;
  EXPECT_THAT(first.events, ElementsAreArray({"sent a.txt: ", "skipped b.txt: no text in it",
                                              "sent c.txt: ", "sent d/e.txt: "}));

  tmp_.Write("docs/c.txt", "charlie, rewritten");
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry" : "no retry");
    o.Retry = retry;
    auto again = sync(o);
    ASSERT_TRUE(again.status) << again.status.error().message;
    EXPECT_THAT(again.events,
                ElementsAreArray({"unchanged a.txt: ",
                                  retry ? "skipped b.txt: no text in it"
                                        : "skipped b.txt: no text in it (as before; --retry reads it again)",
                                  retry ? "unchanged c.txt: " : "sent c.txt: ", "unchanged d/e.txt: "}));
  }
  EXPECT_THAT(rowNames(), ElementsAreArray({"a.txt", "b.txt", "c.txt", "d/e.txt"}));
}

TEST_F(SyncRunTest, EveryOutcomeOfAnInterruptedRunIsRecorded) {
  // Rows are written in batches; the ones of a run that is stopped must
  // still all be there when it returns, or the next run reads them again.
  for (int i = 0; i < 40; ++i)
    tmp_.Write("docs/f" + std::to_string(100 + i) + ".txt", "note " + std::to_string(i));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::vector<std::string> sent;
  EmitFunc emit = [&](const Event& e) {
    if (e.Kind != kEventSent) return;
    sent.push_back(e.Name);
    if (sent.size() == 12) cancel();
  };
  Options o;
  o.Collection = "demo";
  o.Roots = {path("docs")};
  o.Workers = 3;
  auto [report, status] = Sync(ctx, client_, *ledger_, emit, o);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, base::Code::Canceled);
  ASSERT_GE(sent.size(), 12u);
  ASSERT_LT(sent.size(), 40u);
  std::sort(sent.begin(), sent.end());
  EXPECT_THAT(rowNames(), ElementsAreArray(sent));

  auto runs = ledger_->Runs(ctx_, 1);
  ASSERT_TRUE(runs) << runs.error().message;
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].Sent, static_cast<int>(sent.size()));
  EXPECT_NE((*runs)[0].Finished, base::TimePoint{});
}

TEST_F(SyncRunTest, DigestsRememberedForAnotherGatewayServeTheFirstSyncHere) {
  // A file rewritten with the same size and time keeps the digest the
  // ledger remembers, also in a collection it is synchronised into for the
  // first time: the run reads the remembered digests ahead for all its
  // files at once.
  tmp_.Write("docs/sub/a.txt", "one");
  tmp_.Write("docs/b.txt", "bee");
  // A whole second: the finest time that setting a file's time keeps on
  // every system this is built for.
  const auto a = fs::path(path("docs/sub/a.txt"));
  const auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a));
  fs::last_write_time(a, when);
  Options o;
  o.Roots = {path("docs")};
  ASSERT_TRUE(sync(o).status);

  // The second gateway gets the same documents from another ledger.
  kbsync_test::FakeGateway second;
  Client other = second.client();
  auto elsewhere = OpenLedger(ctx_, tmp_.path() / "elsewhere.db");
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  o.Collection = "demo";
  o.Workers = 1;
  ASSERT_TRUE(Sync(ctx_, other, **elsewhere, nullptr, o).second);

  tmp_.Write("docs/sub/a.txt", "two");
  fs::last_write_time(a, when);

  std::vector<std::string> events;
  EmitFunc emit = [&](const Event& e) { events.push_back(e.Kind + " " + e.Name + ": " + e.Detail); };
  auto [report, status] = Sync(ctx_, other, *ledger_, emit, o);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_THAT(events, ElementsAreArray({"unchanged b.txt: ", "unchanged sub/a.txt: "}));
  EXPECT_EQ(second.docs()["sub/a.txt"].texts, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace kbsync
