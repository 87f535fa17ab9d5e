#include "kbsync/sync.h"

#include "base/activity.h"
#include "base/paths.h"
#include "kbsync/ledger.h"
#include "kbsync/sync_test_events.h"
#include "kbsync/test_client.h"
#include "testing/fake_gateway.h"
#ifndef _WIN32
#include "kbsync/walk_test_tree.h"
#endif
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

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
    EmitFunc emit = [&](const Event& e) { out.events.push_back(kbsync_test::eventText(e)); };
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
    e.State = RowState::Sent;
    e.Chunks = 1;
    ASSERT_TRUE(ledger_->Put(ctx_, e));
  }

  std::vector<std::string> rowNames() {
    std::vector<std::string> out;
    auto rows = ledger_->Entries(ctx_, client_.Identity(), "c1");
    for (const auto& e : rows ? *rows : std::vector<Entry>{}) out.push_back(e.Name);
    return out;
  }

  // mail/m.eml, a message with one attachment named `attachment`; the
  // options of a run over its folder.
  Options mailWithAttachment(const std::string& attachment) {
    tmp_.Write("mail/m.eml",
               "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nsee attached\n"
               "--b\nContent-Disposition: attachment; filename=\"" +
                   attachment + "\"\n\nattached\n--b--\n");
    Options o;
    o.Roots = {path("mail")};
    return o;
  }

  // As the program prints it: UTF-8, with the system's own separators.
  std::string path(const std::string& rel) const {
    return base::PathText((tmp_.path() / base::PathFromText(rel)).make_preferred());
  }

  base::Context ctx_ = base::Context::Background();
  testing_util::TempDir tmp_;
  testing_util::FakeGateway gateway_;
  Client client_ = kbsync_test::clientFor(gateway_.URL());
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

TEST_F(SyncRunTest, DeleteNeverTakesAMissingOrEmptyRootForGone) {
  // A second PATH whose disk is not mounted: its folder missing, or there
  // but empty. Its files look gone, but must not be deleted.
  struct Case {
    const char* what;
    bool make_folder;
    bool dry;
  } cases[] = {
      {"missing", false, false},
      {"missing, dry run", false, true},
      {"empty", true, false},
      {"empty, dry run", true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = "kept" + std::to_string(n), other = "other" + std::to_string(n);
    ++n;
    tmp_.Write(kept + "/x.txt", "x");
    if (c.make_folder) fs::create_directories(tmp_.path() / other);
    sentBefore(other + "/y.txt", path(other + "/y.txt"));
    sentBefore(other + "/deep/z.txt", path(other + "/deep/z.txt"));
    gateway_.clearLog();
    Options o;
    o.Roots = {path(kept), path(other)};
    o.Delete = true;
    o.DryRun = c.dry;
    auto out = sync(o);
    EXPECT_THAT(rowNames(), Contains(other + "/y.txt"));
    for (const auto& e : out.events) EXPECT_FALSE(e.starts_with("would-delete ") || e.starts_with("deleted ")) << e;
    EXPECT_EQ(out.report.Deleted, 0);
    if (!c.make_folder) {
      // The walk ends the run before anything is read or deleted.
      ASSERT_FALSE(out.status);
      EXPECT_THAT(out.status.error().message, ::testing::StartsWith("stat " + path(other) + ": "));
      EXPECT_THAT(gateway_.log(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(out.status) << out.status.error().message;
    EXPECT_EQ(out.events.back(),
              "warning " + path(other) + ": has no files to read, so --delete leaves the 2 documents under it alone");
    EXPECT_THAT(gateway_.log(), c.dry ? std::vector<std::string>{} : std::vector<std::string>{"PUT " + kept + "/x.txt"});
  }
}

TEST_F(SyncRunTest, DeleteLeavesARootOnAnotherFileSystemAloneForOneRun) {
  tmp_.Write("docs/a.txt", "a");
  tmp_.Write("docs/b.txt", "b");
  Options o;
  o.Roots = {path("docs")};
  ASSERT_TRUE(sync(o).status);
  auto device = [&] {
    auto d = ledger_->RootDevice(ctx_, client_.Identity(), "c1", path("docs"));
    EXPECT_TRUE(d) << d.error().message;
    return d ? *d : std::nullopt;
  };
  // Every run that goes through remembers the file system, --delete or not.
  const std::optional<std::uint64_t> here = device();
  ASSERT_TRUE(here);

  // As if another disk had been mounted there since.
  fs::remove(tmp_.path() / "docs" / "b.txt");
  const std::uint64_t before = *here + 1;
  ASSERT_TRUE(ledger_->SetRootDevice(ctx_, client_.Identity(), "c1", path("docs"), before));
  const std::string kept = "warning " + path("docs") +
                           ": lies on another file system than when it was last synced, so --delete leaves the "
                           "document under it alone this run";
  o.Delete = true;
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    gateway_.clearLog();
    o.DryRun = dry;
    auto out = sync(o);
    ASSERT_TRUE(out.status) << out.status.error().message;
    EXPECT_THAT(out.events, ElementsAreArray({std::string("unchanged a.txt: "), kept}));
    EXPECT_THAT(gateway_.log(), IsEmpty());
    // A dry run changes nothing the next run goes by.
    EXPECT_EQ(device(), dry ? std::optional<std::uint64_t>(before) : here);
  }
  EXPECT_THAT(rowNames(), ElementsAreArray({"a.txt", "b.txt"}));

  // The run that ended remembered the file system it saw: the next one
  // deletes what is still gone.
  auto next = sync(o);
  ASSERT_TRUE(next.status) << next.status.error().message;
  EXPECT_THAT(next.events, ElementsAreArray({"unchanged a.txt: ", "deleted b.txt: "}));
  EXPECT_THAT(rowNames(), ElementsAreArray({"a.txt"}));
}

TEST_F(SyncRunTest, MaxDeleteRefusesTheWholePassOverItsShare) {
  tmp_.Write("docs/keep.txt", "k");
  for (const char* gone : {"g1.txt", "g2.txt", "g3.txt", "g4.txt"}) sentBefore(gone, path(std::string("docs/") + gone));
  const std::vector<std::string> gone = {"g1.txt", "g2.txt", "g3.txt", "g4.txt"};
  Options o;
  o.Roots = {path("docs")};
  o.Delete = true;

  // Half of the 4 documents this machine has in the collection is 2.
  o.MaxDelete = DeleteLimit{.Count = 50, .Percent = true};
  auto refused = sync(o);
  ASSERT_TRUE(refused.status) << refused.status.error().message;
  EXPECT_THAT(refused.events,
              ElementsAreArray({"sent keep.txt: ",
                                "warning demo: --delete would delete 4 documents, more than --max-delete 50% allows "
                                "(2 of 4), so it deleted none; list them with --dry-run --delete, and raise "
                                "--max-delete to delete them"}));
  EXPECT_EQ(refused.report.Deleted, 0);
  EXPECT_THAT(gateway_.log(), ElementsAreArray({"PUT keep.txt"}));

  // keep.txt is one of them now: 80% of 5 lets all 4 go, and a dry run
  // lists every one.
  o.MaxDelete = DeleteLimit{.Count = 80, .Percent = true};
  o.DryRun = true;
  auto listed = sync(o);
  ASSERT_TRUE(listed.status) << listed.status.error().message;
  std::vector<std::string> would = {"unchanged keep.txt: "};
  for (const auto& g : gone) would.push_back("would-delete " + g + ": ");
  EXPECT_THAT(listed.events, ElementsAreArray(would));

  gateway_.clearLog();
  o.DryRun = false;
  auto deleted = sync(o);
  ASSERT_TRUE(deleted.status) << deleted.status.error().message;
  EXPECT_EQ(deleted.report.Deleted, 4);
  EXPECT_THAT(gateway_.log(), ElementsAreArray({"DELETE g1.txt", "DELETE g2.txt", "DELETE g3.txt", "DELETE g4.txt"}));
  EXPECT_THAT(rowNames(), ElementsAreArray({"keep.txt"}));
}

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

TEST_F(SyncRunTest, AFileOverTheSizeLimitIsRecordedWhateverItsName) {
  // The refused file is hashed for its row; a name outside the ANSI code page
  // once went through it on Windows and was not found.
  for (const std::string name : {"plain.txt", "gr\xc3\xb6\xc3\x9f" "e \xc5\x9f\xe8\xb3\x87.txt"}) {
    SCOPED_TRACE(name);
    const std::string dir = "big" + std::to_string(name.size()) + "/";
    tmp_.Write(dir + name, std::string(3 << 20, 'x'));
    Options o;
    o.Roots = {path(dir + name)};
    o.Extract.MaxBytes = 1 << 20;
    const std::string refused = "skipped " + name + ": unsupported: 3 MiB is over the 1 MiB limit";
    auto first = sync(o);
    ASSERT_TRUE(first.status) << first.status.error().message;
    EXPECT_THAT(first.events, ElementsAreArray({refused}));
    auto again = sync(o);
    EXPECT_THAT(again.events, ElementsAreArray({refused + " (as before; --retry reads it again)"}));
  }
}

TEST_F(SyncRunTest, FoldersSyncedInTurnDoNotReplaceEachOthersDocuments) {
  // `sync demo col/a` then `sync demo col/b`, both holding notes.txt:
  // each run replaced the other folder's document and sent it again.
  tmp_.Write("col/a/notes.txt", "from a");
  tmp_.Write("col/b/notes.txt", "from b");
  Options a, b;
  a.Roots = {path("col/a")};
  b.Roots = {path("col/b")};
  const std::string refused = "failed notes.txt: " + path("col/b/notes.txt") +
                              " has the same document name as " + path("col/a/notes.txt") +
                              ", sent to this collection before";
  struct Step {
    const char* what;
    const Options& o;
    std::vector<std::string> events, log;
  } steps[] = {
      {"a first", a, {"sent notes.txt: "}, {"PUT notes.txt"}},
      {"then b", b, {refused}, {}},
      {"a again", a, {"unchanged notes.txt: "}, {}},
      {"b again", b, {refused}, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    gateway_.clearLog();
    auto out = sync(s.o);
    ASSERT_TRUE(out.status) << out.status.error().message;
    EXPECT_THAT(out.events, ElementsAreArray(s.events));
    EXPECT_THAT(gateway_.log(), ElementsAreArray(s.log));
  }
  EXPECT_EQ(gateway_.docs()["notes.txt"].texts, std::vector<std::string>{"from a"});
  auto row = ledger_->Entries(ctx_, client_.Identity(), "c1");
  ASSERT_TRUE(row && row->size() == 1);
  EXPECT_EQ((*row)[0].File, path("col/a/notes.txt"));

  // Once a's file is gone (its folder moved), b's replaces it as before.
  fs::rename(tmp_.path() / "col/a", tmp_.path() / "moved");
  gateway_.clearLog();
  auto out = sync(b);
  EXPECT_THAT(out.events, ElementsAreArray({"sent notes.txt: "}));
  EXPECT_EQ(gateway_.docs()["notes.txt"].texts, std::vector<std::string>{"from b"});
}

TEST_F(SyncRunTest, DocumentsOverThePayloadLimitAreSkippedUntilTheyChange) {
  // A document past the gateway's 60 MiB failed, and was read and failed
  // again on every run.
  std::string line(1000, 'w');
  for (std::size_t i = 0; i < line.size(); i += 5) line[i] = ' ';
  line.back() = '\n';
  std::string big;
  big.reserve(std::size_t{64} << 20);
  while (big.size() < (std::size_t{64} << 20)) big += line;
  tmp_.Write("docs/big.txt", big);
  Options o;
  o.Roots = {path("docs")};
  const std::string skipped = "skipped big.txt: the document's payload is ";
  const std::string over = " MiB, over the 60 MiB the gateway takes";
  for (const char* after : {"", " (as before; --retry reads it again)"}) {
    SCOPED_TRACE(*after ? "second run" : "first run");
    auto out = sync(o);
    ASSERT_TRUE(out.status) << out.status.error().message;
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(out.events[0].starts_with(skipped)) << out.events[0];
    EXPECT_TRUE(out.events[0].ends_with(over + after)) << out.events[0];
    EXPECT_EQ(out.report.Failed, 0);
    EXPECT_THAT(gateway_.log(), IsEmpty());
  }
}

TEST_F(SyncRunTest, MembersKeepTheirRowsWhenTheGatewaysAddressChanges) {
  // After the address changed, status said "demo holds 23 documents; from
  // this machine 22 sent": the message was adopted from the manifest by its
  // own name, and its attachment's row was never written.
  const Options o = mailWithAttachment("a.txt");
  auto first = sync(o);
  ASSERT_TRUE(first.status) << first.status.error().message;
  ASSERT_THAT(gateway_.log(), UnorderedElementsAreArray({"PUT m.eml", "PUT m.eml!/a.txt"}));

  const std::string port = client_.Base.substr(client_.Base.rfind(':'));
  client_.Base = "http://localhost" + port;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " at the new address");
    gateway_.clearLog();
    auto out = sync(o);
    ASSERT_TRUE(out.status) << out.status.error().message;
    EXPECT_THAT(out.events, ElementsAreArray({"unchanged m.eml: "}));
    EXPECT_THAT(gateway_.log(), IsEmpty());
    EXPECT_THAT(rowNames(), ElementsAreArray({"m.eml", "m.eml!/a.txt"}));
  }
}

TEST_F(SyncRunTest, MemberNamesAreComposedLikeFileNames) {
  // An attachment named in decomposed form went to the gateway and the
  // ledger as it was, while a file of that name went composed: one name,
  // two documents.
  const Options o = mailWithAttachment("Cafe\xcc\x81.txt");
  auto first = sync(o);
  ASSERT_TRUE(first.status) << first.status.error().message;
  EXPECT_THAT(gateway_.log(), UnorderedElementsAreArray({"PUT m.eml", "PUT m.eml!/Caf\xc3\xa9.txt"}));
  EXPECT_THAT(rowNames(), ElementsAreArray({"m.eml", "m.eml!/Caf\xc3\xa9.txt"}));

  gateway_.clearLog();
  auto again = sync(o);
  ASSERT_TRUE(again.status) << again.status.error().message;
  EXPECT_THAT(again.events, ElementsAreArray({"unchanged m.eml: "}));
  EXPECT_THAT(gateway_.log(), IsEmpty());
}

TEST_F(SyncRunTest, RefusalsThatEchoTheKeyAreStoredWithoutIt) {
  // A 500 on a put that echoed the request put the API key into the ledger,
  // and `status` showed it.
  client_.Key = "tkb_0123456789";
  gateway_.refusePutsEchoingTheKey();
  tmp_.Write("docs/a.txt", "a note");
  Options o;
  o.Roots = {path("docs")};
  auto out = sync(o);
  ASSERT_TRUE(out.status) << out.status.error().message;
  const std::string reason = "500: refused: Authorization: Bearer [key]";
  EXPECT_THAT(out.events, ElementsAreArray({"failed a.txt: " + reason}));
  auto rows = ledger_->Entries(ctx_, client_.Identity(), "c1");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].State, RowState::Failed);
  EXPECT_EQ((*rows)[0].Reason, reason);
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

TEST_F(SyncRunTest, EventsArriveWhileTheirFileIsHeld) {
  // The command's event consumer learns an event's file, and since when it
  // is held, from the activity of the thread the event arrives on.
  tmp_.Write("docs/a.txt", "alpha");
  tmp_.Write("docs/b.txt", "");
  tmp_.Write("docs/c.zip", "not a zip");
  Options o;
  o.Collection = "demo";
  o.Roots = {path("docs")};
  for (int workers : {1, 3}) {
    for (int round : {1, 2}) {
      SCOPED_TRACE(fmt::format("{} workers, round {}", workers, round));
      o.Workers = workers;
      int walked = -1;
      o.Walked = [&](int files) { walked = files; };
      std::vector<std::string> seen;
      EmitFunc emit = [&](const Event& e) {
        auto held = base::CurrentActivity();
        seen.push_back(std::string(kbsync_test::kindWord(e.Kind)) + " " + e.Name + " in " + (held ? held->detail : "nothing"));
      };
      auto [report, status] = Sync(ctx_, client_, *ledger_, emit, o);
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(walked, 3);
      // The second round decides every file from its row, on the thread
      // that feeds the workers.
      EXPECT_THAT(seen, UnorderedElementsAreArray({
                            (round == 1 ? "sent a.txt in " : "unchanged a.txt in ") + path("docs/a.txt"),
                            "skipped b.txt in " + path("docs/b.txt"),
                            "skipped c.zip in " + path("docs/c.zip"),
                        }));
      // Nothing stays held once the run is over.
      EXPECT_THAT(base::Activities(), IsEmpty());
    }
    tmp_.Write("docs/a.txt", "alpha, rewritten");
  }
}

TEST_F(SyncRunTest, EveryOutcomeOfAnInterruptedRunIsRecorded) {
  // Rows are written in batches; the ones of a run that is stopped must
  // still all be there when it returns, or the next run reads them again.
  for (int i = 0; i < 40; ++i)
    tmp_.Write("docs/f" + std::to_string(100 + i) + ".txt", "note " + std::to_string(i));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::vector<std::string> sent;
  EmitFunc emit = [&](const Event& e) {
    if (e.Kind != EventKind::Sent) return;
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
  testing_util::FakeGateway second;
  Client other = kbsync_test::clientFor(second.URL());
  auto elsewhere = OpenLedger(ctx_, tmp_.path() / "elsewhere.db");
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  o.Collection = "demo";
  o.Workers = 1;
  ASSERT_TRUE(Sync(ctx_, other, **elsewhere, nullptr, o).second);

  tmp_.Write("docs/sub/a.txt", "two");
  fs::last_write_time(a, when);

  std::vector<std::string> events;
  EmitFunc emit = [&](const Event& e) { events.push_back(kbsync_test::eventText(e)); };
  auto [report, status] = Sync(ctx_, other, *ledger_, emit, o);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_THAT(events, ElementsAreArray({"unchanged b.txt: ", "unchanged sub/a.txt: "}));
  EXPECT_EQ(second.docs()["sub/a.txt"].texts, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace kbsync
