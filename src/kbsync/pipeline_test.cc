/*
 * Checks what a sync run makes of one candidate file, given the ledger's rows and the gateway's
 * manifest. A table first fixes the verdicts of decide(); those verdicts then serve as the
 * expected answers for syncer::quick(), which works from a file's own row. A fixture with a fake
 * gateway, a temporary folder and a real ledger then runs syncer::one() on files that change or
 * grow between the walk and the read. In these tests the manifest is filled and sealed before a
 * decision is asked for, and the sender is shut down before events are compared.
 */
#include "base/paths.h"
#include "kbsync/remote_docs.h"
#include "kbsync/run_rows.h"
#include "kbsync/sender.h"
#include "kbsync/sync_test_events.h"
#include "kbsync/test_client.h"
#include "testing/fake_gateway.h"
#include "kbsync/syncer.h"
#include "kbsync/walk_dir.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace kbsync {
namespace {

using namespace std::chrono_literals;

// decide() is given kNew as the file's present digest in every table case, so a row or manifest
// entry with kOld is one that no longer matches.
const std::string kNew = "sha256:new";
const std::string kOld = "sha256:old";
// Rows from row() and the candidates of the first two tests share this time, so they agree unless
// a case moves it.
const base::TimePoint kMTime{1700000000s};

// The tests compare these texts rather than the enum values, so a failure prints the verdict in
// words. The "?" is reached only by a value outside the four cases.
std::string verdictName(Verdict v) {
  switch (v) {
    case Verdict::Unchanged:
      return "unchanged";
    case Verdict::Adopt:
      return "adopt";
    case Verdict::AsBefore:
      return "as before";
    case Verdict::Read:
      return "read";
  }
  return "?";
}

// A row of this collection for the file /d/a.zip (or a member of it) as the
// last run left it.
Entry row(std::string name, RowState state, const std::string& digest, int chunks = 2) {
  Entry e;
  e.Gateway = "http://gw";
  e.Collection = "c1";
  e.Name = std::move(name);
  e.File = "/d/a.zip";
  e.Size = 10;
  e.MTime = kMTime;
  e.Digest = digest;
  e.State = state;
  // Only a Sent row has an empty reason and a chunk count; for the other states the chunks
  // argument is ignored and zero is stored.
  e.Reason = state == RowState::Sent ? "" : "some reason";
  e.Chunks = state == RowState::Sent ? chunks : 0;
  return e;
}

// An empty list stays empty, which is how a case says that the ledger holds no row for the file.
std::vector<EntryView> views(const std::vector<Entry>& entries) {
  std::vector<EntryView> out;
  for (const auto& e : entries) out.push_back(viewOf(e));
  return out;
}

// The manifest of a collection listing `remote` (name -> digest), each
// document with two chunks.
void list(remoteDocs& listed, const std::map<std::string, std::string>& remote) {
  // The two chunks equal the default of row(), so a Sent row agrees with the manifest on the count
  // unless a case passes another, such as 5.
  for (const auto& [name, digest] : remote) listed.Document(RemoteDocView{name, digest, 0, 2, ""});
  // Sealing comes after the last document and before decide() or the syncer consults the list; an
  // empty manifest is sealed too.
  listed.seal();
}

TEST(DecideTest, WhatAFileNeeds) {
  const fileList::entry f{"/d/a.zip", "a.zip", 10, kMTime};
  Entry touched = row("a.zip", RowState::Sent, kNew);
  // One second older with the same digest: the content is already on the gateway, so the row is
  // adopted afresh instead of the file being read.
  touched.MTime = kMTime - 1s;
  // Each case pairs the ledger's rows with the manifest. For an archive all member rows count
  // together: x.txt sent and listed plus y.bin skipped, both with kNew, gives AsBefore, while one
  // sent member absent from the manifest, or one row with kOld, turns the whole archive to Read.
  // Retry also gives Read where a skipped row would otherwise settle the matter.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::map<std::string, std::string> remote;
    bool retry;
    Verdict want;
  } cases[] = {
      {"a new file", {}, {}, false, Verdict::Read},
      {"sent before, row and manifest agree",
       {row("a.zip", RowState::Sent, kNew)},
       {{"a.zip", kNew}},
       false,
       Verdict::Unchanged},
      {"on the gateway, no row (another machine, a lost ledger)",
       {},
       {{"a.zip", kNew}},
       false,
       Verdict::Adopt},
      {"on the gateway, row of an older time", {touched}, {{"a.zip", kNew}}, false, Verdict::Adopt},
      {"on the gateway, row with another chunk count",
       {row("a.zip", RowState::Sent, kNew, 5)},
       {{"a.zip", kNew}},
       false,
       Verdict::Adopt},
      {"on the gateway, row failed",
       {row("a.zip", RowState::Failed, kNew)},
       {{"a.zip", kNew}},
       false,
       Verdict::Adopt},
      {"changed since it was sent",
       {row("a.zip", RowState::Sent, kOld)},
       {{"a.zip", kOld}},
       false,
       Verdict::Read},
      {"deleted on the gateway", {row("a.zip", RowState::Sent, kNew)}, {}, false, Verdict::Read},
      {"listed twice, the gateway with another digest",
       {row("a.zip", RowState::Sent, kNew)},
       {{"a.zip", kOld}},
       false,
       Verdict::Read},
      {"skipped before", {row("a.zip", RowState::Skipped, kNew)}, {}, false, Verdict::AsBefore},
      {"skipped before, retry", {row("a.zip", RowState::Skipped, kNew)}, {}, true, Verdict::Read},
      {"skipped before, changed since", {row("a.zip", RowState::Skipped, kOld)}, {}, false, Verdict::Read},
      {"failed before", {row("a.zip", RowState::Failed, kNew)}, {}, false, Verdict::Read},
      {"members sent and skipped",
       {row("a.zip!/x.txt", RowState::Sent, kNew), row("a.zip!/y.bin", RowState::Skipped, kNew)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::AsBefore},
      {"members sent and skipped, retry",
       {row("a.zip!/x.txt", RowState::Sent, kNew), row("a.zip!/y.bin", RowState::Skipped, kNew)},
       {{"a.zip!/x.txt", kNew}},
       true,
       Verdict::Read},
      {"a member gone from the gateway",
       {row("a.zip!/x.txt", RowState::Sent, kNew), row("a.zip!/z.txt", RowState::Sent, kNew)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::Read},
      {"a member of an older digest",
       {row("a.zip!/x.txt", RowState::Sent, kNew), row("a.zip!/z.txt", RowState::Skipped, kOld)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new list for each case, since documents of an earlier case would otherwise count as
    // present on the gateway.
    remoteDocs listed;
    list(listed, c.remote);
    EXPECT_EQ(verdictName(decide(f, digestValue::of(kNew), views(c.entries), listed, c.retry)),
              verdictName(c.want));
  }
}

// Tries 3 states, 3 listings, 2 chunk counts, 2 reasons and retry on or off, 72 combinations in
// all. decide() supplies the expected verdict, so a change to its rules must be matched in quick()
// or this test fails.
TEST(QuickTest, AgreesWithDecideOnAFileWithOnlyItsOwnRow) {
  // The feeder decides a file from its own row without building the rows
  // decide() takes; every combination must come out as decide() has it.
  base::Context ctx = base::Context::Background();
  testing_util::TempDir tmp;
  auto ledger = OpenLedger(ctx, tmp.path() / "ledger.db");
  ASSERT_TRUE(ledger) << ledger.error().message;
  testing_util::FakeGateway gateway;
  Client client = kbsync_test::clientFor(gateway.URL());
  digestBytes ours{}, other{};
  ours.fill(0x11);
  other.fill(0x22);
  const fileList::entry f{"/d/a.txt", "a.txt", 10, kMTime};

  int n = 0;
  for (RowState state : {RowState::Sent, RowState::Skipped, RowState::Failed}) {
    for (const char* listing : {"none", "ours", "other"}) {
      for (int row_chunks : {2, 5}) {
        // Reason and state vary independently, so pairs that row() does not build, such as a Sent
        // row with a reason, are compared as well.
        for (std::string reason : {"", "some reason"}) {
          for (bool retry : {false, true}) {
            const std::string what = fmt::format("state {} listed {} chunks {} reason '{}' retry {}",
                                                 static_cast<int>(state), listing, row_chunks, reason, retry);
            SCOPED_TRACE(what);
            const std::string gw = "http://gw/" + std::to_string(n++);
            fileList files;
            files.add(f.abs, f.name, f.size, f.mtime);
            runRows own;
            // The compact form of the Entry built below; both must carry the same facts or the
            // comparison means nothing. The reason's text is kept apart in own.reasons, and the
            // row holds its length. This one row belongs to the one file, index 0.
            own.own.push_back(ownRow{ours, f.size, f.mtime.time_since_epoch().count(), 0,
                                     static_cast<std::uint32_t>(reason.size()), row_chunks, state, true});
            own.reasons = reason;
            remoteDocs listed;
            std::map<std::string, std::string> remote;
            // With "none" the map stays empty, so the manifest is sealed without a single
            // document.
            if (std::string_view(listing) != "none") {
              remote[std::string(f.name)] = digestText(std::string_view(listing) == "ours" ? ours : other);
            }
            list(listed, remote);

            Entry e;
            e.Gateway = gw;
            e.Collection = "c1";
            e.Name = f.name;
            e.File = f.abs;
            e.Size = f.size;
            e.MTime = f.mtime;
            e.Digest = digestText(ours);
            e.State = state;
            e.Reason = reason;
            e.Chunks = row_chunks;
            // The digest passed for the file is the row's own, because size and time match the row
            // and quick() has nothing else to go by without reading.
            const Verdict want = decide(f, digestValue::of(e.Digest), views({e}), listed, retry);

            std::vector<std::string> events;
            EmitFunc emit = [&](const Event& ev) { events.push_back(kbsync_test::eventText(ev)); };
            Report report;
            Funnel funnel(report, emit);
            Options o;
            o.Retry = retry;
            Collection coll;
            coll.ID = "c1";
            // No sender is set: the verdicts that quick() settles by itself put no document on the
            // gateway.
            syncer s{.c = client,
                     .l = **ledger,
                     .o = o,
                     .gw = gw,
                     .coll = coll,
                     .emit = funnel,
                     .listed = listed,
                     .files = files,
                     .rows = own};
            const bool decided = s.quick(ctx, 0);
            // The row under test was handed over in memory and never put in the ledger, so
            // whatever is found here was written by quick().
            auto rows = (*ledger)->Entries(ctx, gw, "c1");
            ASSERT_TRUE(rows) << rows.error().message;

            switch (want) {
              // An undecided file must leave no event behind, or the full pipeline that takes it
              // next would report it a second time.
              case Verdict::Read:
                EXPECT_FALSE(decided);
                EXPECT_TRUE(events.empty());
                break;
              case Verdict::Unchanged:
              case Verdict::Adopt:
                EXPECT_TRUE(decided);
                EXPECT_EQ(events, std::vector<std::string>{"unchanged a.txt: "});
                // Unchanged and Adopt emit the same event; only the ledger tells them apart. Adopt
                // writes one row, Unchanged writes none.
                ASSERT_EQ(rows->size(), want == Verdict::Adopt ? 1u : 0u);
                if (want == Verdict::Adopt) {
                  EXPECT_EQ((*rows)[0].State, RowState::Sent);
                  EXPECT_EQ((*rows)[0].Digest, e.Digest);
                  // The count comes from the manifest, not from the old row: a row with 5 chunks
                  // whose digest is listed is adopted with 2, and any old reason is cleared.
                  EXPECT_EQ((*rows)[0].Chunks, 2);
                  EXPECT_EQ((*rows)[0].Reason, "");
                }
                break;
              case Verdict::AsBefore:
                EXPECT_TRUE(decided);
                // The old reason is repeated with a note, as in "skipped a.txt: some reason (as
                // before; --retry reads it again)", and the ledger is left alone.
                EXPECT_EQ(events, std::vector<std::string>{"skipped a.txt: " + reason +
                                                           " (as before; --retry reads it again)"});
                EXPECT_TRUE(rows->empty());
                break;
            }
          }
        }
      }
    }
  }
}

// Runs the per-file pipeline on one candidate, as a worker does, against
// the fake gateway and a ledger of its own.
class OneTest : public ::testing::Test {
 public:
  // The ledger is opened here and not in a constructor because ASSERT_TRUE returns from its
  // function, which a constructor does not allow.
  void SetUp() override {
    auto l = OpenLedger(ctx_, tmp_.path() / "ledger.db");
    ASSERT_TRUE(l) << l.error().message;
    ledger_ = std::move(*l);
  }

  // Runs candidate `f` through the steps of a worker, after what a run
  // prepares for it: the manifest, and the ledger's rows for a walk that
  // found `f` alone under the test's folder.
  std::vector<std::string> one(const file& f, const Options& o = {}) {
    remoteDocs listed;
    auto coll = client_.ReadManifest(ctx_, "demo", listed);
    // ASSERT macros cannot be used in a function that returns a value, so each failed step is
    // recorded with EXPECT and ends in an empty list, which then also fails the caller's check on
    // the events.
    EXPECT_TRUE(coll) << coll.error().message;
    if (!coll) return {};
    listed.seal();
    Walked walked;
    walked.files.add(f.abs, f.name, f.size, f.mtime, f.id, f.follow_link);
    walked.roots = {base::PathText(tmp_.path())};
    const std::string gw = client_.Identity();
    auto rows = loadRows(ctx_, *ledger_, gw, coll->ID, walked, false);
    EXPECT_TRUE(rows) << rows.error().message;
    if (!rows) return {};
    std::vector<std::string> events;
    EmitFunc emit = [&](const Event& e) { events.push_back(kbsync_test::eventText(e)); };
    Report report;
    Funnel funnel(report, emit);
    std::unique_ptr<Sender> sender;
    // A dry run leaves the sender null, and the syncer is handed that null pointer.
    if (!o.DryRun) {
      auto started = Sender::Start(ctx_, client_, *coll, !coll->ServerEmbeds || o.EmbedHere, {.Requests = 2});
      EXPECT_TRUE(started) << started.error().message;
      if (!started) return {};
      sender = std::move(*started);
    }
    syncer s{.c = client_,
             .l = *ledger_,
             .o = o,
             .gw = gw,
             .coll = *coll,
             .emit = funnel,
             .listed = listed,
             .files = walked.files,
             .rows = *rows,
             .sender = sender.get(),
             .ordered = true};
    s.one(ctx_, 0);
    // Every document sent has ended, and its event is in.
    sender.reset();
    // The sender has to be gone before this return. Left to its destructor, it would finish only
    // after the result was formed, and late events could be missing from it.
    return events;
  }

  // The candidate as the walk would have found `rel` now.
  file candidate(const std::string& rel) {
    const std::string abs = (tmp_.path() / rel).string();
    auto st = statPath(abs);
    EXPECT_TRUE(st) << st.error().message;
    // A failed stat is recorded as a test failure and yields size zero with a default time and
    // identity. Call this before changing the file, since the identity and size taken here are
    // what the later read is held against.
    return file{abs, rel, st ? st->size : 0, st ? st->mtime : base::TimePoint{}, st ? st->id : fileIdentity{}, false};
  }

  // Returns the relative name so that the call can be nested in candidate().
  std::string write(const std::string& rel, const std::string& text) {
    tmp_.Write(rel, text);
    return rel;
  }

  // Size and time are copied from the candidate, so the ledger seems to know the file's digest
  // already. The collection "c1" here and in row() must be the ID that the gateway reports for
  // "demo", because one() loads rows by that ID.
  void putRow(const file& f, const std::string& digest) {
    Entry e;
    e.Gateway = client_.Identity();
    e.Collection = "c1";
    e.Name = f.name;
    e.File = f.abs;
    e.Size = f.size;
    e.MTime = f.mtime;
    e.Digest = digest;
    e.State = RowState::Sent;
    e.Chunks = 1;
    ASSERT_TRUE(ledger_->Put(ctx_, e));
  }

  // Gives nothing both for a missing row and for a ledger that cannot be read. Within the fixture
  // this name hides the free row() above.
  std::optional<Entry> row(const std::string& name) {
    auto rows = ledger_->Entries(ctx_, client_.Identity(), "c1");
    for (const auto& e : rows ? *rows : std::vector<Entry>{}) {
      if (e.Name == name) return e;
    }
    return std::nullopt;
  }

  base::Context ctx_ = base::Context::Background();
  // Declared before the ledger, so that on teardown the ledger is closed before the folder holding
  // its file is destroyed.
  testing_util::TempDir tmp_;
  testing_util::FakeGateway gateway_;
  // Must follow gateway_, whose URL it is built from; members are initialised in the order of
  // declaration.
  Client client_ = kbsync_test::clientFor(gateway_.URL());
  std::unique_ptr<Ledger> ledger_;
};

// Each setup returns a candidate that is already out of date, and the run must then either skip
// the file with the given reason or send what is there now. A skipped file sends nothing to the
// gateway.
TEST_F(OneTest, FilesThatChangeAfterTheWalk) {
  struct Case {
    const char* what;
    // Makes the file, then changes it as happens between the walk and the
    // read; returns the candidate as the walk saw it.
    std::function<file(OneTest&, const std::string& rel)> setup;
    // {name}, {abs} and {missing} are filled in by the loop, since paths and the system's error
    // text are known only at run time.
    std::string want_event;
    bool want_put;
    std::optional<RowState> want_state;  // of the row afterwards; none: no row
  } cases[] = {
      {"vanished, never seen before",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "text"));
         std::filesystem::remove(f.abs);
         return f;
       },
       "skipped {name}: open {abs}: {missing}", false, std::nullopt},
      {"vanished, its digest known",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "text"));
         // With a row in place the vanished file leaves a Skipped row behind; the case before,
         // without one, leaves no row at all.
         t.putRow(f, "sha256:earlier");
         std::filesystem::remove(f.abs);
         return f;
       },
       "skipped {name}: open {abs}: {missing}", false, RowState::Skipped},
#ifndef _WIN32
      // The worker used to wait for a writer forever.
      {"replaced by a FIFO",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "text"));
         std::filesystem::remove(f.abs);
         // Opening a FIFO for reading normally blocks until something opens it for writing, and
         // nothing does here, so a plain open would hang the test.
         EXPECT_EQ(::mkfifo(f.abs.c_str(), 0600), 0);
         return f;
       },
       "skipped {name}: read {abs}: not a regular file", false, std::nullopt},
      // A file swapped for a link after the walk was read through it: the
      // user's configuration, gateway key and all, went to the gateway.
      // Nothing is read, and nothing recorded: the next run looks again.
      {"swapped for a link",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "text"));
         // This row must still be Sent afterwards, which shows that the skip did not touch the
         // ledger.
         t.putRow(f, "sha256:earlier");
         std::filesystem::remove(f.abs);
         std::filesystem::create_symlink(t.tmp_.Write("config.json", "{\"api_key\": \"secret\"}"), f.abs);
         return f;
       },
       "skipped {name}: open {abs}: a link now, where a file was listed", false, RowState::Sent},
      {"another file renamed over it",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "text"));
         // The path still names a regular file, so a check for links finds nothing. The difference
         // in size is not what decides either, as the rewritten file below also changes size and
         // is sent; it is the file's identity that no longer matches.
         std::filesystem::rename(t.tmp_.Write("other.txt", "secret"), f.abs);
         return f;
       },
       "skipped {name}: open {abs}: replaced since its folder was listed; the next run looks at it again", false,
       std::nullopt},
      {"a folder on its path swapped for a link",
       [](OneTest& t, const std::string& rel) {
         t.write("in/" + rel, "text");
         file f = t.candidate("in/" + rel);
         t.write("elsewhere/" + rel, "secret");
         // The last part of the path stays a regular file of the same name, and only a folder
         // above it becomes a link. Looking at the final component alone would miss this; the
         // identity of the file reached differs.
         std::filesystem::rename(t.tmp_.path() / "in", t.tmp_.path() / "in-before");
         std::filesystem::create_symlink(t.tmp_.path() / "elsewhere", t.tmp_.path() / "in");
         return f;
       },
       "skipped {name}: open {abs}: replaced since its folder was listed; the next run looks at it again", false,
       std::nullopt},
#endif
      // The digest remembered for the size and time the walk saw belonged
      // to the old text, and was sent and recorded with the new one.
      {"rewritten after the walk",
       [](OneTest& t, const std::string& rel) {
         file f = t.candidate(t.write(rel, "old text"));
         t.putRow(f, "sha256:of-the-old-text");
         // The text grows from 8 to 20 bytes, so the row for the old text no longer fits the file
         // even where timestamps are too coarse to differ.
         t.write(rel, "the new text, longer");
         return f;
       },
       "sent {name}: ", true, RowState::Sent},
  };
  const std::string missing = testing_util::MissingFileText();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Folder, ledger and gateway are shared by the cases, so each gets its own name, f0.txt,
    // f1.txt and so on, to keep rows and documents apart.
    const std::string rel = "f" + std::to_string(n++) + ".txt";
    file f = c.setup(*this, rel);
    gateway_.clearLog();
    auto events = one(f);
    std::string want = c.want_event;
    // Every expected event must contain {name}: a search that finds nothing would make replace()
    // throw. The other two placeholders are optional and checked first. The numbers 6, 5 and 9 are
    // the lengths of the placeholders.
    want.replace(want.find("{name}"), 6, f.name);
    if (auto at = want.find("{abs}"); at != std::string::npos) want.replace(at, 5, f.abs);
    if (auto at = want.find("{missing}"); at != std::string::npos) want.replace(at, 9, missing);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], want);

    auto r = row(f.name);
    // Comparing optionals lets "no row" be an expected result alongside the states.
    EXPECT_EQ(r ? std::optional(r->State) : std::nullopt, c.want_state);
    if (!c.want_put) {
      // one() reads the manifest in every case, so the empty log stands for no document sent, not
      // for no contact with the gateway.
      EXPECT_TRUE(gateway_.log().empty());
      continue;
    }
    // What was sent and recorded is the file as it is now, with its digest.
    auto digest = hashFile(ctx_, f.abs);
    ASSERT_TRUE(digest) << digest.error().message;
    // Taken again after the run, because the size and time in f are those of the old text.
    auto now = candidate(rel);
    const auto doc = gateway_.docs()[f.name];
    EXPECT_EQ(doc.digest, *digest);
    EXPECT_EQ(doc.bytes, now.size);
    ASSERT_EQ(doc.texts.size(), 1u);
    EXPECT_EQ(doc.texts[0], "the new text, longer");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Digest, *digest);
    EXPECT_EQ(r->Size, now.size);
    EXPECT_EQ(r->MTime, now.mtime);
  }
}

#ifndef _WIN32
// A 50 GB sparse file was hashed in full (a minute) only to be skipped for
// its size. The walk's size decides now, before anything is read; the row
// it leaves lets later runs pass the file by without reading it either.
TEST_F(OneTest, FilesOverTheSizeLimitAreNeverRead) {
  // The cast comes before the shift because 50 << 30 does not fit in an int. The result is
  // 53,687,091,200 bytes.
  constexpr off_t kHuge = off_t{50} << 30;
  const auto grow = [](const file& f) {
    const int fd = ::open(f.abs.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Extending a file with ftruncate writes no data, so it reports 50 GiB while taking up hardly
    // any disk space where sparse files are supported.
    ASSERT_EQ(::ftruncate(fd, kHuge), 0);
    ::close(fd);
  };
  struct Case {
    const char* what;
    bool grows_after_walk;
  } cases[] = {{"over the limit when walked", false}, {"grew past it after the walk", true}};
  Options o;
  // The limit is 1,048,576 bytes, so the four bytes of "text" pass and only the grown file is over
  // it.
  o.Extract.MaxBytes = 1 << 20;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rel = "big" + std::to_string(n++) + ".txt";
    file f = candidate(write(rel, "text"));
    // The order is the whole difference. Grown after the walk, the candidate still says 4 bytes
    // and passes a check of the walked size, so the limit has to be applied again to the file as
    // it is when opened.
    if (c.grows_after_walk) {
      grow(f);
    } else {
      grow(f);
      f = candidate(rel);
    }
    // The expected text comes from the same check with the real size, so in both cases the reason
    // must name the grown file, not the walked one.
    const std::string why = extract::CheckSize(kHuge, o.Extract).error().message;
    const auto start = std::chrono::steady_clock::now();
    auto events = one(f, o);
    // Time stands in for "not read": finishing 50 GiB within five seconds would take more than 10
    // GiB per second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the file was read";
    EXPECT_EQ(events, std::vector<std::string>{"skipped " + rel + ": " + why});
    auto r = row(rel);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->State, RowState::Skipped);
    EXPECT_EQ(r->Reason, why);
    EXPECT_EQ(r->Digest, "") << "no digest without reading the file";
    // The row holds the size found at the end, even where the walk saw 4 bytes. Without that the
    // next run would not recognise the file and would look at it anew.
    EXPECT_EQ(r->Size, kHuge);

    // The next run, the file as it is now: as before, and still unread.
    const auto again_start = std::chrono::steady_clock::now();
    // A fresh candidate carries the grown size and present time, which match the row just written,
    // so the skip is repeated although the row has no digest.
    auto again = one(candidate(rel), o);
    EXPECT_LT(std::chrono::steady_clock::now() - again_start, std::chrono::seconds(5)) << "the file was read";
    EXPECT_EQ(again, std::vector<std::string>{"skipped " + rel + ": " + why + " (as before; --retry reads it again)"});
    std::filesystem::remove(f.abs);
  }
  // The log is not cleared between cases, so this covers both files and both runs of each.
  EXPECT_TRUE(gateway_.log().empty());
}
#endif

}  // namespace
}  // namespace kbsync
