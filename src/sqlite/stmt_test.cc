/*
 * Runs Stmt against a real in-memory SQLite database, with a fresh table for each test. The first
 * test writes two rows through bound parameters and reads them back through ForEachRow. The second
 * makes preparing, binding and stepping fail in turn and compares the messages, once with the
 * default Errors and once with a subclass that builds its own.
 */
#include "sqlite/stmt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace sqlite {
namespace {

Db memoryDb() {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Db owns the handle from here on, so the connection closes on whichever path the test ends.
  Db db(raw);
  EXPECT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t (k TEXT, n INTEGER, b BLOB)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  return db;
}

TEST(StmtTest, RoundTripsTextIntegersAndBlobs) {
  Db db = memoryDb();
  auto ins = Stmt::Prepare(db.get(), "INSERT INTO t VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(ins) << ins.error().message;
  // The length is spelled out because building from the bare literal would stop at the zero byte
  // and give just "a".
  const std::string text("a\0b\xC3\xA7", 5);  // a zero byte must not cut it
  const std::byte bytes[] = {std::byte{0}, std::byte{0xFF}};
  // -1 shifted by 40 is -1099511627776, which a 32-bit path would not bring back. The binds need
  // no check of their own: a failed one is kept and comes out of Run.
  ASSERT_TRUE(ins->Bind(1, text).Bind(2, std::int64_t{-1} << 40).BindBlob(3, bytes).Run());
  // The second run binds only ?1 and ?2. Its blob is expected to read as empty below, so the two
  // bytes bound to ?3 before must be gone after Reset.
  ins->Reset();
  ASSERT_TRUE(ins->Bind(1, "second").Bind(2, true).Run());  // a literal binds as text, not as bool

  auto sel = Stmt::Prepare(db.get(), "SELECT k, n, b FROM t ORDER BY rowid");
  ASSERT_TRUE(sel) << sel.error().message;
  std::vector<std::string> keys;
  std::vector<std::int64_t> numbers;
  std::vector<std::size_t> blob_sizes;
  ASSERT_TRUE(ForEachRow(*sel, [&](const Stmt& r) {
    keys.push_back(r.Text(0));
    numbers.push_back(r.Int(1));
    blob_sizes.push_back(r.Blob(2).size());
  }));
  EXPECT_EQ(keys, (std::vector<std::string>{text, "second"}));
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{std::int64_t{-1} << 40, 1}));
  EXPECT_EQ(blob_sizes, (std::vector<std::size_t>{2, 0}));  // NULL reads as empty
}

// A caller that knows why a call failed gets to say so.
class Tagged : public Errors {
 public:
  base::Error Failed(sqlite3*, int rc, Call call) const override {
    // Call is printed as its number: Prepare 0, Bind 1, Step 2. "call 1 rc 25" is thus a bind that
    // failed with SQLITE_RANGE.
    return base::Errorf("call {} rc {}", static_cast<int>(call), rc);
  }
};

TEST(StmtTest, ReportsEachFailedCall) {
  Db db = memoryDb();
  // Declared ahead of the loop, since a statement keeps a pointer to it.
  const Tagged tagged;
  // The abs() cases take the smallest 64-bit integer, which has no positive counterpart, so they
  // prepare well and fail only when stepped.
  struct Case {
    const char* what;
    const char* sql;
    int bind_at;  // 0: bind nothing
    const Errors* errors;
    std::string want;
  } cases[] = {
      {"prepare", "SELECT nope FROM t", 0, nullptr, "preparing a statement: no such column: nope"},
      {"bind", "SELECT ?1", 5, nullptr, "binding a parameter: column index out of range"},
      {"step", "SELECT abs(-9223372036854775807 - 1)", 0, nullptr, "running a statement: integer overflow"},
      {"prepare, own errors", "SELEC", 0, &tagged, "call 0 rc 1"},
      {"bind, own errors", "SELECT ?1", 2, &tagged, "call 1 rc 25"},
      {"step, own errors", "SELECT abs(-9223372036854775807 - 1)", 0, &tagged, "call 2 rc 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Stmt::Prepare(db.get(), c.sql, c.errors);
    // A failed prepare leaves no statement to bind or step, so such a case ends here.
    if (!s) {
      EXPECT_EQ(s.error().message, c.want);
      continue;
    }
    if (c.bind_at != 0) {
      s->Bind(c.bind_at, 1);
      ASSERT_FALSE(s->Bound());
      EXPECT_EQ(s->Bound().error().message, c.want);
    }
    // After a failed bind, Step must report that same error again; for the other cases this is the
    // first failure.
    auto r = s->Step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
}

}  // namespace
}  // namespace sqlite
