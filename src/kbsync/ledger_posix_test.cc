#include "kbsync/ledger.h"

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

std::unique_ptr<Ledger> mustOpen(const fs::path& p) {
  auto l = OpenLedger(bg(), p);
  EXPECT_TRUE(l) << l.error().message;
  return l ? std::move(*l) : nullptr;
}

Entry entry(std::string name, std::string collection = "c1") {
  Entry e;
  e.Gateway = "https://gw.example";
  e.Collection = std::move(collection);
  e.Name = std::move(name);
  e.File = "/home/u/docs/" + e.Name;
  e.Size = 42;
  e.MTime = base::TimePoint(nanoseconds(1'700'000'000'123'456'789));
  e.Digest = "sha256:" + std::string(64, 'a');
  e.State = RowState::Sent;
  e.Chunks = 3;
  return e;
}

std::vector<std::string> names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Name);
  return out;
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A second connection of the test's own, to look at or lock the file the way
// another process would.
struct RawDb {
  explicit RawDb(const fs::path& p) { EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK); }
  ~RawDb() { sqlite3_close_v2(db); }
  void Exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  std::int64_t Count(const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
  sqlite3* db = nullptr;
};

TEST(LedgerTest, OpenCreatesPrivateFolderAndReopenKeepsRows) {
  testing_util::TempDir tmp;
  auto path = tmp.path() / "new" / "deeper" / "ledger.db";
  {
    auto l = mustOpen(path);
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->Put(bg(), entry("a.pdf")));
    auto id = l->StartRun(bg(), "https://gw.example", "c1");
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(mode(path.parent_path()), 0700u);
    EXPECT_EQ(mode(tmp.path() / "new"), 0700u);
    EXPECT_EQ(mode(path), 0600u);
    // The journal holds the same data as the file, so it must be as private.
    EXPECT_EQ(mode(fs::path(path.string() + "-wal")), 0600u);
    ASSERT_TRUE(l->Close());
  }
  {
    RawDb raw(path);
    EXPECT_EQ(raw.Count("SELECT count(*) FROM sqlite_master WHERE name IN "
                        "('documents', 'runs', 'documents_by_file')"),
              3);
  }
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(names(*es), std::vector<std::string>{"a.pdf"});
  auto runs = l->Runs(bg(), 20);
  ASSERT_TRUE(runs) << runs.error().message;
  EXPECT_EQ(runs->size(), 1u);
}

TEST(LedgerTest, OpenFailures) {
  testing_util::TempDir tmp;
  auto not_db = tmp.Write("notes.db", std::string(600, 'x') + " this is plain text, not a database\n");
  auto blocker = tmp.Write("plainfile", "x");
  struct Case {
    fs::path path;
    std::string want;  // the whole message
  } cases[] = {
      {not_db, "opening the ledger " + not_db.string() +
                   ": file is not a database: move it aside to start a new ledger, or use --ledger"},
      {blocker / "ledger.db", "mkdir " + blocker.string() + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto l = OpenLedger(bg(), c.path);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message, c.want);
  }
  // The failed open left the foreign file as it was.
  EXPECT_EQ(fs::file_size(not_db), 600u + 36u);
}

// Makes a file or folder one that may not be written, for as long as it
// lives: by its permission bits, or, for root, whom those do not stop, by
// the file system's immutable flag.
class ReadOnly {
 public:
  explicit ReadOnly(fs::path p) : path_(std::move(p)) {
    if (::geteuid() != 0) {
      ok_ = ::stat(path_.c_str(), &st_) == 0 && ::chmod(path_.c_str(), st_.st_mode & 0555) == 0;
    } else {
      ok_ = immutable(true);
    }
  }
  ~ReadOnly() {
    if (!ok_) return;
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), st_.st_mode & 07777);
    } else {
      immutable(false);
    }
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  bool ok() const { return ok_; }

 private:
  bool immutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  fs::path path_;
  struct stat st_ {};
  bool ok_ = false;
};

TEST(LedgerTest, UnwritableOrDamagedLedgerNamesTheFileAndWhatToDo) {
  // Symptom: "attempt to write a readonly database", with no word of which
  // file or what to do about it.
  const std::string permissions =
      ": check the permissions of the file, its folder and its -wal and -shm files, or use --ledger";
  const std::string damaged = ": move it aside to start a new ledger, or use --ledger";
  enum class Step { Open, Read, Write };
  struct Case {
    const char* name;
    fs::path rel;            // the ledger under the test's folder
    int rows;                // written before the fault; -1: no ledger at all
    std::string read_only;   // what becomes read-only, relative to the test's folder
    bool damage;             // overwrite part of the file
    Step fails;              // the first step that fails
    std::string hint;        // how the message ends, after the database's words
  } cases[] = {
      {"read-only file", "ledger.db", 1, "ledger.db", false, Step::Write, permissions},
      {"read-only -shm file", "ledger.db", 1, "ledger.db-shm", false, Step::Write, permissions},
      {"read-only folder", "sub/ledger.db", 1, "sub", false, Step::Open, permissions},
      {"new ledger in a read-only folder", "sub/ledger.db", -1, "sub", false, Step::Open, permissions},
      {"damaged file", "ledger.db", 200, "", true, Step::Read, damaged},
  };
  // The database's words between the file and the hint; which ones depends
  // on who runs the test (root meets the immutable flag, others the bits).
  auto expectMessage = [](const std::string& msg, const std::string& context, const std::string& hint) {
    EXPECT_TRUE(msg.starts_with(context)) << msg;
    EXPECT_TRUE(msg.ends_with(hint)) << msg;
    EXPECT_GT(msg.size(), context.size() + hint.size()) << msg;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_util::TempDir tmp;
    const fs::path path = tmp.path() / c.rel;
    fs::create_directories(path.parent_path());
    if (c.rows >= 0) {
      auto l = mustOpen(path);
      ASSERT_TRUE(l);
      for (int i = 0; i < c.rows; ++i) ASSERT_TRUE(l->Put(bg(), entry("doc" + std::to_string(i) + std::string(200, 'x'))));
      ASSERT_TRUE(l->Close());
    }
    if (c.damage) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(2 * 4096);
      std::string garbage(3 * 4096, 'Z');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    if (c.read_only.ends_with("-shm")) std::ofstream(tmp.path() / c.read_only).close();
    std::optional<ReadOnly> guard;
    if (!c.read_only.empty()) {
      guard.emplace(tmp.path() / c.read_only);
      if (!guard->ok()) GTEST_SKIP() << "cannot make " << c.read_only << " read-only here";
    }

    auto l = OpenLedger(bg(), path);
    if (c.fails == Step::Open) {
      ASSERT_FALSE(l);
      expectMessage(l.error().message, "opening the ledger " + path.string() + ": ", c.hint);
      continue;
    }
    ASSERT_TRUE(l) << l.error().message;
    const std::string reading = "reading the ledger " + path.string() + ": ";
    const std::string writing = "writing the ledger " + path.string() + ": ";
    auto entries = (*l)->Entries(bg(), "https://gw.example", "c1");
    auto run = (*l)->StartRun(bg(), "https://gw.example", "c1");
    auto put = (*l)->Put(bg(), entry("new.txt"));
    if (c.fails == Step::Read) {
      ASSERT_FALSE(entries);
      expectMessage(entries.error().message, reading, c.hint);
    } else {
      EXPECT_TRUE(entries) << entries.error().message;
    }
    ASSERT_FALSE(run);
    expectMessage(run.error().message, writing, c.hint);
    ASSERT_FALSE(put);
    expectMessage(put.error().message, writing, c.hint);
    EXPECT_TRUE((*l)->Close());
  }
}

TEST(LedgerTest, PutReplacesRowAndStampsZeroTime) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);

  Entry first = entry("report.docx");
  first.At = base::TimePoint(nanoseconds(1'600'000'000'987'654'321));
  ASSERT_TRUE(l->Put(bg(), first));
  auto es = l->Entries(bg(), first.Gateway, first.Collection);
  ASSERT_TRUE(es);
  ASSERT_EQ(es->size(), 1u);
  // Milliseconds are kept, finer parts dropped.
  EXPECT_EQ((*es)[0].At, base::TimePoint(milliseconds(1'600'000'000'987)));
  EXPECT_EQ((*es)[0].MTime, first.MTime);

  Entry second = entry("report.docx");
  second.File = "/elsewhere/report.docx";
  second.Size = 7;
  second.MTime = base::TimePoint(nanoseconds(-1'500));  // before 1970 round-trips too
  second.Digest = "sha256:" + std::string(64, 'b');
  second.State = RowState::Skipped;
  second.Reason = "unsupported: no reader";
  second.Chunks = 0;
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(l->Put(bg(), second));
  auto after = std::chrono::system_clock::now();

  es = l->Entries(bg(), second.Gateway, second.Collection);
  ASSERT_TRUE(es);
  ASSERT_EQ(es->size(), 1u);
  const Entry& got = (*es)[0];
  EXPECT_EQ(got.File, second.File);
  EXPECT_EQ(got.Size, 7);
  EXPECT_EQ(got.MTime, second.MTime);
  EXPECT_EQ(got.Digest, second.Digest);
  EXPECT_EQ(got.State, RowState::Skipped);
  EXPECT_EQ(got.Reason, second.Reason);
  EXPECT_EQ(got.Chunks, 0);
  EXPECT_GE(got.At, std::chrono::floor<milliseconds>(before));
  EXPECT_LE(got.At, after);
}

TEST(LedgerTest, StatesAreTheWordsLedgersOnDiskHold) {
  // Ledgers written by every earlier version hold these words; a row read
  // as another state would be sent again, or never.
  testing_util::TempDir tmp;
  const fs::path path = tmp.path() / "ledger.db";
  struct Case {
    RowState state;
    const char* word;
  } cases[] = {{RowState::Sent, "sent"}, {RowState::Skipped, "skipped"}, {RowState::Failed, "failed"}};
  {
    auto l = mustOpen(path);
    ASSERT_TRUE(l);
    for (const auto& c : cases) {
      Entry e = entry(std::string("put-") + c.word);
      e.State = c.state;
      ASSERT_TRUE(l->Put(bg(), e));
    }
    ASSERT_TRUE(l->Close());
  }
  {
    RawDb raw(path);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.word);
      const std::string w(c.word);
      EXPECT_EQ(raw.Count(("SELECT count(*) FROM documents WHERE name = 'put-" + w + "' AND state = '" + w + "'").c_str()),
                1);
      raw.Exec(("INSERT INTO documents SELECT gateway, collection, 'raw-" + w +
                "', file, size, mtime_ns, digest, '" + w + "', reason, chunks, at_ms FROM documents WHERE name = 'put-" +
                w + "'")
                   .c_str());
    }
  }
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  std::map<std::string, RowState> listed;
  for (const auto& e : *es) listed[e.Name] = e.State;
  std::map<std::string, RowState> each;
  ASSERT_TRUE(l->EachEntry(bg(), "https://gw.example", "c1",
                           [&](const EntryView& v) { each[std::string(v.Name)] = v.State; }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(listed[std::string("raw-") + c.word], c.state);
    EXPECT_EQ(each[std::string("raw-") + c.word], c.state);
  }
}

TEST(LedgerTest, KnownMatchesExactPathSizeAndTime) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  Entry e = entry("a.pdf", "other-collection");
  e.Gateway = "https://another.example";
  ASSERT_TRUE(l->Put(bg(), e));

  struct Case {
    const char* what;
    std::string file;
    std::int64_t size;
    base::TimePoint mtime;
    bool found;
  } cases[] = {
      {"same file under another gateway and collection", e.File, e.Size, e.MTime, true},
      {"size changed", e.File, e.Size + 1, e.MTime, false},
      {"one nanosecond later", e.File, e.Size, e.MTime + nanoseconds(1), false},
      {"one nanosecond earlier", e.File, e.Size, e.MTime - nanoseconds(1), false},
      {"other path", e.File + ".bak", e.Size, e.MTime, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = l->Known(bg(), c.file, c.size, c.mtime);
    EXPECT_EQ(d.has_value(), c.found);
    if (c.found && d) {
      EXPECT_EQ(*d, e.Digest);
    }
  }
}

TEST(LedgerTest, EntriesAreOneCollectionInByteOrder) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  for (const char* n : {"b.txt", "a/z.txt", "B.txt", "\xc3\xa4.txt", "a.zip!/inner.txt", "a.txt"}) {
    ASSERT_TRUE(l->Put(bg(), entry(n)));
  }
  Entry other_coll = entry("0-other-collection.txt", "c2");
  Entry other_gw = entry("0-other-gateway.txt");
  other_gw.Gateway = "https://gw.example/";
  ASSERT_TRUE(l->Put(bg(), other_coll));
  ASSERT_TRUE(l->Put(bg(), other_gw));

  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(names(*es), (std::vector<std::string>{"B.txt", "a.txt", "a.zip!/inner.txt", "a/z.txt", "b.txt",
                                                  "\xc3\xa4.txt"}));

  auto none = l->Entries(bg(), "https://gw.example", "empty");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST(LedgerTest, ForgetRemovesOnlyThatRow) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Put(bg(), entry("a.txt")));
  ASSERT_TRUE(l->Put(bg(), entry("b.txt")));
  ASSERT_TRUE(l->Put(bg(), entry("a.txt", "c2")));
  ASSERT_TRUE(l->Forget(bg(), "https://gw.example", "c1", "a.txt"));
  ASSERT_TRUE(l->Forget(bg(), "https://gw.example", "c1", "never-there.txt"));
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es);
  EXPECT_EQ(names(*es), std::vector<std::string>{"b.txt"});
  es = l->Entries(bg(), "https://gw.example", "c2");
  ASSERT_TRUE(es);
  EXPECT_EQ(names(*es), std::vector<std::string>{"a.txt"});
}

TEST(LedgerTest, RenameGatewayMovesRowsAndKeepsTheNewerIdentitysOwn) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  const std::string old_gw = "https://user:hunter2@gw.example", new_gw = "https://gw.example";
  Entry moved = entry("a.txt");
  moved.Gateway = old_gw;
  moved.State = RowState::Skipped;
  moved.Reason = "no text in it";
  ASSERT_TRUE(l->Put(bg(), moved));
  Entry stale = entry("b.txt");
  stale.Gateway = old_gw;
  stale.Chunks = 1;
  ASSERT_TRUE(l->Put(bg(), stale));
  Entry current = entry("b.txt");  // already under the new identity: it stays
  current.Chunks = 7;
  ASSERT_TRUE(l->Put(bg(), current));
  Entry other = entry("c.txt");
  other.Gateway = "https://other.example";
  ASSERT_TRUE(l->Put(bg(), other));
  ASSERT_TRUE(l->StartRun(bg(), old_gw, "c1"));
  ASSERT_TRUE(l->SetRootDevice(bg(), old_gw, "c1", "/home/u/docs", 7));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(l->RenameGateway(bg(), old_gw, new_gw));
    auto es = l->Entries(bg(), new_gw, "c1");
    ASSERT_TRUE(es) << es.error().message;
    ASSERT_EQ(names(*es), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ((*es)[0].Reason, "no text in it");
    EXPECT_EQ((*es)[1].Chunks, 7);
    auto runs = l->Runs(bg(), 20);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().Gateway, new_gw);
    auto device = l->RootDevice(bg(), new_gw, "c1", "/home/u/docs");
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_EQ(*device, std::optional<std::uint64_t>(7));
  }
  auto others = l->Entries(bg(), "https://other.example", "c1");
  ASSERT_TRUE(others);
  EXPECT_EQ(names(*others), std::vector<std::string>{"c.txt"});
  ASSERT_TRUE(l->Close());
  RawDb raw(tmp.path() / "ledger.db");
  EXPECT_EQ(raw.Count("SELECT count(*) FROM documents WHERE gateway LIKE '%hunter2%'"), 0);
  EXPECT_EQ(raw.Count("SELECT count(*) FROM runs WHERE gateway LIKE '%hunter2%'"), 0);
  EXPECT_EQ(raw.Count("SELECT count(*) FROM root_devices WHERE gateway LIKE '%hunter2%'"), 0);
}

TEST(LedgerTest, LedgersWrittenBeforeRootDevicesGainThemAndKeepTheirRows) {
  testing_util::TempDir tmp;
  const fs::path path = tmp.path() / "ledger.db";
  {
    RawDb raw(path);
    raw.Exec(
        "CREATE TABLE documents (gateway TEXT NOT NULL, collection TEXT NOT NULL, name TEXT NOT NULL, file TEXT NOT "
        "NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, digest TEXT NOT NULL, state TEXT NOT NULL, reason "
        "TEXT NOT NULL DEFAULT '', chunks INTEGER NOT NULL DEFAULT 0, at_ms INTEGER NOT NULL, PRIMARY KEY (gateway, "
        "collection, name));"
        "INSERT INTO documents VALUES ('https://gw.example', 'c1', 'a.txt', '/home/u/docs/a.txt', 1, 0, 'sha256:x', "
        "'sent', '', 1, 0);");
  }
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(names(*es), std::vector<std::string>{"a.txt"});

  const std::string gw = "https://gw.example", root = "/home/u/docs";
  auto none = l->RootDevice(bg(), gw, "c1", root);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);
  // Devices use all 64 bits (a volume serial number, a device number with
  // its high bit set): they come back as they went in, the latest kept.
  for (std::uint64_t device : {std::uint64_t{2049}, ~std::uint64_t{0} - 5}) {
    ASSERT_TRUE(l->SetRootDevice(bg(), gw, "c1", root, device));
    auto got = l->RootDevice(bg(), gw, "c1", root);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, std::optional<std::uint64_t>(device));
  }
  // Per collection and root.
  auto other = l->RootDevice(bg(), gw, "c2", root);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt);
}

TEST(LedgerTest, RunsNewestFirstWithLimit) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 25; i++) {
    auto id = l->StartRun(bg(), "https://gw.example", "c" + std::to_string(i % 3));
    ASSERT_TRUE(id) << id.error().message;
    ids.push_back(*id);
  }
  kbsync::Run counts;
  counts.ID = 999;  // not used by EndRun
  counts.Sent = 5;
  counts.Unchanged = 4;
  counts.Skipped = 3;
  counts.Failed = 2;
  counts.Delete = 1;
  ASSERT_TRUE(l->EndRun(bg(), ids[23], counts));

  auto runs = l->Runs(bg(), 20);
  ASSERT_TRUE(runs) << runs.error().message;
  ASSERT_EQ(runs->size(), 20u);
  for (std::size_t i = 0; i < runs->size(); i++) EXPECT_EQ((*runs)[i].ID, ids[24 - i]);

  const kbsync::Run& unfinished = (*runs)[0];
  EXPECT_EQ(unfinished.Finished, base::TimePoint{});
  EXPECT_EQ(unfinished.Collection, "c0");
  EXPECT_NE(unfinished.Started, base::TimePoint{});

  const kbsync::Run& done = (*runs)[1];
  EXPECT_GE(done.Finished, done.Started);
  EXPECT_EQ(done.Gateway, "https://gw.example");
  EXPECT_EQ(done.Collection, "c2");
  EXPECT_EQ(std::vector<int>({done.Sent, done.Unchanged, done.Skipped, done.Failed, done.Delete}),
            std::vector<int>({5, 4, 3, 2, 1}));
}

TEST(LedgerTest, ConcurrentWorkersShareTheConnection) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        Entry e = entry("t" + std::to_string(t) + "/" + std::to_string(i));
        e.Size = i;
        if (!l->Put(bg(), e)) failures++;
        auto d = l->Known(bg(), e.File, e.Size, e.MTime);
        if (!d || *d != e.Digest) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(es->size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(LedgerTest, EndedContextStopsEveryOperation) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Put(bg(), entry("a.txt")));
  auto [ctx, cancel] = base::WithCancel(bg());
  cancel();

  std::vector<std::pair<const char*, base::Status>> results;
  auto status = [](auto r) -> base::Status {
    if (r) return {};
    return base::Fail(r.error());
  };
  results.emplace_back("Put", l->Put(ctx, entry("b.txt")));
  results.emplace_back("Entries", status(l->Entries(ctx, "https://gw.example", "c1")));
  results.emplace_back("StartRun", status(l->StartRun(ctx, "g", "c")));
  results.emplace_back("EndRun", l->EndRun(ctx, 1, kbsync::Run{}));
  results.emplace_back("Runs", status(l->Runs(ctx, 20)));
  results.emplace_back("Forget", l->Forget(ctx, "https://gw.example", "c1", "a.txt"));
  results.emplace_back("OpenLedger", status(OpenLedger(ctx, tmp.path() / "other.db")));
  for (const auto& [what, r] : results) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, base::Code::Canceled);
  }
  Entry a = entry("a.txt");
  EXPECT_FALSE(l->Known(ctx, a.File, a.Size, a.MTime));
  // Nothing was written.
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es);
  EXPECT_EQ(names(*es), std::vector<std::string>{"a.txt"});
}

TEST(LedgerTest, CancelEndsWaitForAnotherWriter) {
  testing_util::TempDir tmp;
  auto path = tmp.path() / "ledger.db";
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  RawDb other(path);
  other.Exec("BEGIN IMMEDIATE");  // holds the write lock, as another process's run would

  struct Case {
    const char* what;
    bool by_deadline;
    base::Code want;
  } cases[] = {{"interrupt", false, base::Code::Canceled}, {"deadline", true, base::Code::Deadline}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::pair<base::Context, base::CancelFunc> cc =
        c.by_deadline ? base::WithTimeout(bg(), milliseconds(50)) : base::WithCancel(bg());
    std::thread canceller;
    if (!c.by_deadline) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(50));
        cc.second();
      });
    }
    // Without the context the write would wait the full 10 s and fail as "database is locked".
    auto r = l->Put(cc.first, entry("blocked.txt"));
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.want) << r.error().message;
  }
  other.Exec("ROLLBACK");
  EXPECT_TRUE(l->Put(bg(), entry("after.txt")));
}

TEST(LedgerTest, DeadlineStopsLongListing) {
  testing_util::TempDir tmp;
  auto path = tmp.path() / "ledger.db";
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  {
    RawDb raw(path);
    raw.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300000) "
        "INSERT INTO documents SELECT 'g', 'c', printf('%08d', x), '/f/' || x, x, x, 'sha256:', "
        "'sent', '', 1, 1 FROM n");
  }
  auto [ctx, cancel] = base::WithTimeout(bg(), milliseconds(20));
  auto es = l->Entries(ctx, "g", "c");
  ASSERT_FALSE(es) << "listed " << es->size() << " rows past the deadline";
  EXPECT_EQ(es.error().code, base::Code::Deadline) << es.error().message;
  // The connection is usable again afterwards.
  EXPECT_TRUE(l->Put(bg(), entry("after.txt")));
}

TEST(LedgerTest, ReopenAfterCrashKeepsCommittedRows) {
  testing_util::TempDir tmp;
  auto path = tmp.path() / "ledger.db";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child writes and dies without closing: its rows sit only in the WAL.
    auto l = OpenLedger(base::Context::Background(), path);
    if (!l) ::_exit(2);
    for (int i = 0; i < 50; i++) {
      if (!(*l)->Put(base::Context::Background(), entry("doc" + std::to_string(i)))) ::_exit(3);
    }
    if (!(*l)->StartRun(base::Context::Background(), "https://gw.example", "c1")) ::_exit(4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);

  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(es->size(), 50u);
  auto runs = l->Runs(bg(), 20);
  ASSERT_TRUE(runs) << runs.error().message;
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].Finished, base::TimePoint{});
  EXPECT_TRUE(l->Put(bg(), entry("after-crash.txt")));
}

TEST(LedgerTest, PutAllWritesEveryRowOrNone) {
  testing_util::TempDir tmp;
  auto path = tmp.path() / "ledger.db";
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  Entry stamped = entry("stamped.txt");
  stamped.At = base::TimePoint(milliseconds(1'600'000'000'000));
  Entry replaced = entry("a.txt");
  replaced.State = RowState::Skipped;
  replaced.Reason = "unsupported: no reader";
  replaced.Chunks = 0;
  ASSERT_TRUE(l->Put(bg(), entry("a.txt")));
  ASSERT_TRUE(l->PutAll(bg(), std::vector<Entry>{replaced, entry("b.txt"), stamped}));

  auto es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  ASSERT_EQ(names(*es), (std::vector<std::string>{"a.txt", "b.txt", "stamped.txt"}));
  EXPECT_EQ((*es)[0].State, RowState::Skipped);
  EXPECT_EQ((*es)[0].Reason, "unsupported: no reader");
  EXPECT_NE((*es)[1].At, base::TimePoint{});
  EXPECT_EQ((*es)[2].At, stamped.At);

  // A row the database refuses in the middle of a batch takes the whole
  // batch with it: a half-written batch would leave no trace of which half.
  {
    RawDb raw(path);
    raw.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.name = 'refused.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  auto r = l->PutAll(bg(), std::vector<Entry>{entry("c.txt"), entry("refused.txt"), entry("d.txt")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("refused"), std::string::npos) << r.error().message;
  es = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(es) << es.error().message;
  EXPECT_EQ(names(*es), (std::vector<std::string>{"a.txt", "b.txt", "stamped.txt"}));
  // The connection is usable again afterwards.
  EXPECT_TRUE(l->PutAll(bg(), std::vector<Entry>{entry("c.txt")}));

  auto [ctx, cancel] = base::WithCancel(bg());
  cancel();
  auto stopped = l->PutAll(ctx, std::vector<Entry>{entry("e.txt")});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, base::Code::Canceled);
  EXPECT_TRUE(l->PutAll(bg(), {}));
}

TEST(LedgerTest, EachEntryHandsOverWhatEntriesLists) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  Entry skipped = entry("b.txt");
  skipped.State = RowState::Skipped;
  skipped.Reason = "no text in it";
  skipped.Chunks = 0;
  skipped.At = base::TimePoint(milliseconds(1'600'000'000'000));
  ASSERT_TRUE(
      l->PutAll(bg(), std::vector<Entry>{entry("c.txt"), skipped, entry("a.txt"), entry("other.txt", "c2")}));

  auto listed = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<Entry> handed;
  auto st = l->EachEntry(bg(), "https://gw.example", "c1", [&](const EntryView& v) {
    handed.push_back(Entry{"https://gw.example", "c1", std::string(v.Name), std::string(v.File), v.Size,
                           v.MTime, v.Digest.text(), v.State, std::string(v.Reason),
                           v.Chunks, v.At});
  });
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_EQ(handed.size(), listed->size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    SCOPED_TRACE(handed[i].Name);
    const Entry& a = handed[i];
    const Entry& b = (*listed)[i];
    EXPECT_EQ(std::tie(a.Name, a.File, a.Size, a.MTime, a.Digest, a.State, a.Reason, a.Chunks, a.At),
              std::tie(b.Name, b.File, b.Size, b.MTime, b.Digest, b.State, b.Reason, b.Chunks, b.At));
  }
  EXPECT_EQ(names(handed), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(LedgerTest, ClosedLedgerRefusesWork) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Close());
  EXPECT_TRUE(l->Close());
  auto r = l->Put(bg(), entry("a.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the ledger is closed");
}

}  // namespace
}  // namespace kbsync
