/*
 * Keeps collections, keys, grants, documents and chunks in SQLite tables, turning each call into
 * prepared statements and copying rows out into plain structs. Open prepares the connection and
 * the tables before anyone else can reach the store. After that each public operation takes mu_
 * once for its whole run, and the helpers whose names end in Locked rely on their caller holding
 * it. Operations that write also open a Transaction after taking the lock, so an early return on
 * an error undoes the partial work while the lock is still held. Failures travel back as
 * base::Result errors, and a lookup that finds nothing is a success with an empty optional.
 */
#include "gateway/store.h"

#include "base/hex.h"
#include "sqlite/stmt.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>

namespace gateway {
namespace {

using sqlite::Stmt;

// Runs on each Open; IF NOT EXISTS leaves existing tables as they are, so a column added here does
// not reach a database that already has the table. Project is NOT NULL with '' for none because
// SQLite treats NULLs as distinct in a UNIQUE constraint, which would let two personal collections
// share a name. No foreign keys are declared: AddKey checks the collections it grants by itself.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS collections(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project TEXT NOT NULL DEFAULT '',
  owner TEXT NOT NULL DEFAULT '',
  owner_name TEXT NOT NULL DEFAULT '',
  embed_model TEXT NOT NULL,
  dims INTEGER NOT NULL,
  server_embeds INTEGER NOT NULL,
  UNIQUE(project, name));
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hash TEXT NOT NULL UNIQUE,
  owner TEXT NOT NULL,
  project TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS grants(
  key_id INTEGER NOT NULL,
  collection_id TEXT NOT NULL,
  writable INTEGER NOT NULL,
  PRIMARY KEY(key_id, collection_id));
CREATE TABLE IF NOT EXISTS documents(
  collection_id TEXT NOT NULL,
  name TEXT NOT NULL,
  digest TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  chunks INTEGER NOT NULL,
  added_ms INTEGER NOT NULL,
  PRIMARY KEY(collection_id, name));
CREATE TABLE IF NOT EXISTS chunks(
  collection_id TEXT NOT NULL,
  name TEXT NOT NULL,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  vector BLOB NOT NULL,
  PRIMARY KEY(collection_id, name, seq));
)sql";

// The order is a contract: readCollection reads these columns by position, and CreateCollection
// binds ?1 to ?8 in the same order. Change all three together.
constexpr const char* kCollectionCols =
    "id, name, project, owner, owner_name, embed_model, dims, server_embeds";

// Expects a statement standing on a row that was selected with kCollectionCols.
Collection readCollection(const Stmt& s) {
  Collection c;
  c.id = s.Text(0);
  c.name = s.Text(1);
  c.project = s.Text(2);
  c.owner = s.Text(3);
  c.owner_name = s.Text(4);
  c.embed_model = s.Text(5);
  c.dims = static_cast<int>(s.Int(6));
  c.server_embeds = s.Int(7) != 0;
  return c;
}

// A view of the vector's own memory, not a copy, so the vector must outlive its use. The floats
// are stored in the machine's byte order, 4 bytes each on common platforms: 64 dimensions make a
// blob of 256 bytes.
std::span<const std::byte> asBytes(const std::vector<float>& v) {
  return std::as_bytes(std::span<const float>(v));
}

// The inverse of asBytes. The count is rounded down, so 10 bytes would give 2 floats and drop the
// last 2 bytes. Copying with memcpy avoids reading floats through a pointer that may not be
// aligned for them, and the empty case is skipped because memcpy must not be given a null pointer
// even for zero bytes.
std::vector<float> asFloats(std::span<const std::byte> b) {
  std::vector<float> v(b.size() / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
  return v;
}

// Rolls back unless committed, so that an error half way through a put
// leaves the previous version of the document in place.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    // The result is ignored: after some errors SQLite has already rolled back by itself, and this
    // then fails without doing harm.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  base::Status Begin() {
    // IMMEDIATE takes the write lock up front: another process writing the
    // same file then waits on the busy time-out instead of failing later.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return base::Fail(sqlite::Failure(db_, "beginning a transaction"));
    // Set only after BEGIN succeeded, so a failed Begin leaves the destructor nothing to roll
    // back.
    open_ = true;
    return {};
  }
  base::Status Commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      return base::Fail(sqlite::Failure(db_, "committing"));
    // A failed COMMIT returns before this line, so the transaction still counts as open and the
    // destructor rolls it back.
    open_ = false;
    return {};
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace

std::int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives two digits for each byte, so RandomHex(8) is 16 characters long. The count must not be
// negative, since it is cast to size_t for the buffer.
base::Result<std::string> RandomHex(int bytes) {
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  if (RAND_bytes(buf.data(), bytes) != 1) return base::Fail(base::MakeError("no random bytes to be had"));
  return base::Hex(buf);
}

// The digest is 32 bytes, hence 64 digits. There is no salt: equal inputs give equal texts, which
// is what lets FindKey look a key up by the hash AddKey stored.
std::string Sha256Hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return base::Hex(std::span<const unsigned char>(md, n));
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::string p = path.empty() ? ":memory:" : path;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Takes ownership before rc is looked at, because SQLite usually hands out a connection even
  // when opening fails, and that one must be closed too. The handle is null only when SQLite could
  // not allocate it, in which case the message below comes from the result code alone.
  sqlite::Db db(raw);
  if (rc != SQLITE_OK) {
    return base::Fail(base::Errorf("opening the store {}: {}", p, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  std::unique_ptr<Store> s(new Store(std::move(db)));
  // The busy time-out comes first so that the statements after it, which may need a lock on the
  // file, wait up to 10 seconds for another process. With WAL, synchronous = NORMAL can lose the
  // latest commits on a power cut but keeps the database consistent.
  for (const char* sql : {"PRAGMA busy_timeout = 10000", "PRAGMA journal_mode = WAL",
                          "PRAGMA synchronous = NORMAL", kSchema}) {
    if (auto st = s->Exec(sql); !st) return base::Fail(base::Wrap(st.error(), fmt::format("opening the store {}", p)));
  }
  return s;
}

// Does not take mu_: it is called only from Open, before the store is handed out.
base::Status Store::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // The text is copied into the error before sqlite3_free releases it.
    base::Error e = base::Errorf("{}", msg ? msg : sqlite3_errmsg(db_.get()));
    sqlite3_free(msg);
    return base::Fail(std::move(e));
  }
  return {};
}

base::Result<Collection> Store::CreateCollection(Collection c) {
  if (c.name.empty()) return base::Fail(base::MakeError("a collection needs a name"));
  if (c.embed_model.empty()) return base::Fail(base::MakeError("a collection needs an embedding model"));
  if (c.dims <= 0) return base::Fail(base::Errorf("a collection needs a positive number of dimensions, not {}", c.dims));
  // A generated id is "kb_" and 16 hexadecimal digits. A caller's own id is kept, and is refused
  // below if it is taken.
  if (c.id.empty()) {
    auto hex = RandomHex(8);
    if (!hex) return base::Fail(hex.error());
    c.id = "kb_" + *hex;
  }
  // The lock is declared before the transaction, so the transaction is destroyed first and any
  // rollback finishes before another thread can use the connection.
  std::scoped_lock lock(mu_);
  Transaction tx(db_.get());
  TKB_TRY(tx.Begin());
  {
    // Keeps the rule that collections sharing a model share its dimensions. With m64 stored at 64,
    // a request for m64 at 32 finds that row and is refused, while one at 64 finds nothing and
    // goes on.
    auto s = Stmt::Prepare(db_.get(), "SELECT dims FROM collections WHERE embed_model = ?1 AND dims != ?2");
    if (!s) return base::Fail(s.error());
    s->Bind(1, c.embed_model).Bind(2, c.dims);
    auto row = s->Step();
    if (!row) return base::Fail(row.error());
    if (*row)
      return base::Fail(base::Errorf("the model {} already gives {} dimensions", c.embed_model, s->Int(0)));
  }
  {
    // The table's constraints would refuse these clashes as well; asking first gives a readable
    // message. The transaction already holds the write lock, so no other process can insert a
    // clashing row in between.
    auto s = Stmt::Prepare(db_.get(), "SELECT 1 FROM collections WHERE id = ?1 OR (project = ?2 AND name = ?3)");
    if (!s) return base::Fail(s.error());
    s->Bind(1, c.id).Bind(2, c.project).Bind(3, c.name);
    auto row = s->Step();
    if (!row) return base::Fail(row.error());
    if (*row) return base::Fail(base::Errorf("a collection {} already exists", c.name));
  }
  auto s = Stmt::Prepare(db_.get(), fmt::format("INSERT INTO collections({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                                                kCollectionCols));
  if (!s) return base::Fail(s.error());
  s->Bind(1, c.id).Bind(2, c.name).Bind(3, c.project).Bind(4, c.owner).Bind(5, c.owner_name)
      .Bind(6, c.embed_model).Bind(7, c.dims).Bind(8, c.server_embeds);
  TKB_TRY(s->Run());
  TKB_TRY(tx.Commit());
  return c;
}

base::Result<std::vector<Collection>> Store::Collections() {
  std::scoped_lock lock(mu_);
  // Personal collections come first, since the empty project sorts before any other text.
  auto s = Stmt::Prepare(db_.get(), fmt::format("SELECT {} FROM collections ORDER BY project, name", kCollectionCols));
  if (!s) return base::Fail(s.error());
  std::vector<Collection> out;
  TKB_TRY(ForEachRow(*s, [&](const Stmt& r) { out.push_back(readCollection(r)); }));
  return out;
}

base::Result<std::optional<Collection>> Store::FindCollection(const std::string& id_or_name,
                                                              const std::string& project) {
  std::scoped_lock lock(mu_);
  return findCollectionLocked(id_or_name, project);
}

// The caller must hold mu_; it is not recursive, so calling FindCollection from a locked operation
// would deadlock. A match by id ignores `project`, so a caller that cares must compare the project
// of the result.
base::Result<std::optional<Collection>> Store::findCollectionLocked(const std::string& id_or_name,
                                                                    const std::string& project) {
  // The id wins over a name, so that a collection named like another's id
  // cannot hide it.
  for (const char* where : {"id = ?1", "project = ?2 AND name = ?1"}) {
    auto s = Stmt::Prepare(db_.get(), fmt::format("SELECT {} FROM collections WHERE {}", kCollectionCols, where));
    if (!s) return base::Fail(s.error());
    s->Bind(1, id_or_name);
    // The id query has no second parameter, and SQLite reports an error when one that does not
    // exist is bound.
    if (std::string_view(where).find("?2") != std::string_view::npos) s->Bind(2, project);
    auto row = s->Step();
    if (!row) return base::Fail(row.error());
    if (*row) return std::optional<Collection>(readCollection(*s));
  }
  return std::optional<Collection>();
}

base::Result<std::optional<int>> Store::ModelDims(const std::string& model) {
  std::scoped_lock lock(mu_);
  // One row is enough, because CreateCollection lets no two collections of a model differ in
  // dimensions. An unknown model gives an empty optional.
  auto s = Stmt::Prepare(db_.get(), "SELECT dims FROM collections WHERE embed_model = ?1 LIMIT 1");
  if (!s) return base::Fail(s.error());
  s->Bind(1, model);
  auto row = s->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return std::optional<int>();
  return std::optional<int>(static_cast<int>(s->Int(0)));
}

base::Result<std::int64_t> Store::AddKey(const std::string& key, const std::string& owner,
                                         const std::string& project, const std::vector<Grant>& grants) {
  if (key.empty()) return base::Fail(base::MakeError("a key may not be empty"));
  if (owner.empty()) return base::Fail(base::MakeError("a key needs an owner"));
  std::scoped_lock lock(mu_);
  Transaction tx(db_.get());
  TKB_TRY(tx.Begin());
  auto s = Stmt::Prepare(db_.get(), "INSERT INTO keys(hash, owner, project, created_ms) VALUES(?1,?2,?3,?4)");
  if (!s) return base::Fail(s.error());
  s->Bind(1, Sha256Hex(key)).Bind(2, owner).Bind(3, project).Bind(4, NowMillis());
  // Adding the same key text twice fails here, as the hash column is unique.
  if (auto st = s->Run(); !st) return base::Fail(base::Wrap(st.error(), "adding the key"));
  // Must be read before the grants are inserted, because those inserts change the connection's
  // last row id.
  std::int64_t id = sqlite3_last_insert_rowid(db_.get());
  for (const Grant& g : grants) {
    auto check = Stmt::Prepare(db_.get(), "SELECT 1 FROM collections WHERE id = ?1");
    if (!check) return base::Fail(check.error());
    check->Bind(1, g.collection_id);
    auto row = check->Step();
    if (!row) return base::Fail(row.error());
    // Returning here also undoes the key inserted above, so a key is stored with all its grants or
    // not at all.
    if (!*row) return base::Fail(base::Errorf("no collection {}", g.collection_id));
    // When a collection is listed twice the later grant wins: read-only followed by writable
    // leaves one writable row.
    auto ins = Stmt::Prepare(db_.get(), "INSERT OR REPLACE INTO grants(key_id, collection_id, writable) VALUES(?1,?2,?3)");
    if (!ins) return base::Fail(ins.error());
    ins->Bind(1, id).Bind(2, g.collection_id).Bind(3, g.writable);
    TKB_TRY(ins->Run());
  }
  TKB_TRY(tx.Commit());
  return id;
}

// Takes the key's plain text and compares hashes. The grants are not part of the result; Grants
// fetches them by the returned id.
base::Result<std::optional<KeyInfo>> Store::FindKey(const std::string& key) {
  std::scoped_lock lock(mu_);
  auto s = Stmt::Prepare(db_.get(), "SELECT id, owner, project, created_ms FROM keys WHERE hash = ?1");
  if (!s) return base::Fail(s.error());
  s->Bind(1, Sha256Hex(key));
  auto row = s->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return std::optional<KeyInfo>();
  return std::optional<KeyInfo>(KeyInfo{s->Int(0), s->Text(1), s->Text(2), s->Int(3)});
}

base::Result<std::vector<KeyInfo>> Store::Keys() {
  std::scoped_lock lock(mu_);
  auto s = Stmt::Prepare(db_.get(), "SELECT id, owner, project, created_ms FROM keys ORDER BY id");
  if (!s) return base::Fail(s.error());
  std::vector<KeyInfo> out;
  TKB_TRY(ForEachRow(*s, [&](const Stmt& r) { out.push_back(KeyInfo{r.Int(0), r.Text(1), r.Text(2), r.Int(3)}); }));
  return out;
}

// An unknown key id gives an empty list, just like a key without grants.
base::Result<std::vector<Grant>> Store::Grants(std::int64_t key_id) {
  std::scoped_lock lock(mu_);
  auto s = Stmt::Prepare(db_.get(), "SELECT collection_id, writable FROM grants WHERE key_id = ?1 ORDER BY collection_id");
  if (!s) return base::Fail(s.error());
  s->Bind(1, key_id);
  std::vector<Grant> out;
  TKB_TRY(ForEachRow(*s, [&](const Stmt& r) { out.push_back(Grant{r.Text(0), r.Int(1) != 0}); }));
  return out;
}

base::Result<std::vector<DocMeta>> Store::Documents(const std::string& collection_id) {
  std::scoped_lock lock(mu_);
  auto s = Stmt::Prepare(db_.get(), "SELECT name, digest, bytes, chunks, added_ms FROM documents "
                                    "WHERE collection_id = ?1 ORDER BY name");
  if (!s) return base::Fail(s.error());
  s->Bind(1, collection_id);
  std::vector<DocMeta> out;
  TKB_TRY(ForEachRow(*s, [&](const Stmt& r) { out.push_back(DocMeta{r.Text(0), r.Text(1), r.Int(2), static_cast<int>(r.Int(3)), r.Int(4)}); }));
  return out;
}

// Compares the stored row first and reads the chunk texts only if digest, size and count agree.
// The count comes from `chunks`, not from doc.chunks. Vectors take no part, so the same texts sent
// with other vectors count as the same document. The caller must hold mu_.
base::Result<bool> Store::sameDocumentLocked(const std::string& collection_id, const DocMeta& doc,
                                             const std::vector<ChunkIn>& chunks) {
  auto s = Stmt::Prepare(db_.get(), "SELECT digest, bytes, chunks FROM documents WHERE collection_id = ?1 AND name = ?2");
  if (!s) return base::Fail(s.error());
  s->Bind(1, collection_id).Bind(2, doc.name);
  auto row = s->Step();
  if (!row) return base::Fail(row.error());
  if (!*row || s->Text(0) != doc.digest || s->Int(1) != doc.bytes ||
      s->Int(2) != static_cast<std::int64_t>(chunks.size()))
    return false;
  auto t = Stmt::Prepare(db_.get(), "SELECT text FROM chunks WHERE collection_id = ?1 AND name = ?2 ORDER BY seq");
  if (!t) return base::Fail(t.error());
  t->Bind(1, collection_id).Bind(2, doc.name);
  // The counts are equal by now, so walking the new chunks in seq order covers the stored ones as
  // well.
  for (const ChunkIn& c : chunks) {
    auto r = t->Step();
    if (!r) return base::Fail(r.error());
    if (!*r || t->Text(0) != c.text) return false;
  }
  return true;
}

base::Result<bool> Store::PutDocument(const std::string& collection_id, const DocMeta& doc,
                                      const std::vector<ChunkIn>& chunks) {
  std::scoped_lock lock(mu_);
  Transaction tx(db_.get());
  TKB_TRY(tx.Begin());
  // Compared inside the transaction, so that no other process can change the document between this
  // check and the writes.
  auto same = sameDocumentLocked(collection_id, doc, chunks);
  if (!same) return base::Fail(same.error());
  if (*same) return false;
  {
    // Old chunks go first: a new version may have fewer of them. Going from 5 chunks to 3 would
    // otherwise leave seq 3 and 4 behind, and the plain INSERT below would clash on seq 0.
    auto s = Stmt::Prepare(db_.get(), "DELETE FROM chunks WHERE collection_id = ?1 AND name = ?2");
    if (!s) return base::Fail(s.error());
    s->Bind(1, collection_id).Bind(2, doc.name);
    TKB_TRY(s->Run());
  }
  {
    auto s = Stmt::Prepare(db_.get(), "INSERT OR REPLACE INTO documents(collection_id, name, digest, bytes, chunks, added_ms) "
                                      "VALUES(?1,?2,?3,?4,?5,?6)");
    if (!s) return base::Fail(s.error());
    // The stored count is that of the chunks really passed, whatever doc.chunks says, and an
    // added_ms of 0 means now.
    s->Bind(1, collection_id).Bind(2, doc.name).Bind(3, doc.digest).Bind(4, doc.bytes)
        .Bind(5, static_cast<std::int64_t>(chunks.size())).Bind(6, doc.added_ms ? doc.added_ms : NowMillis());
    TKB_TRY(s->Run());
  }
  auto ins = Stmt::Prepare(db_.get(), "INSERT INTO chunks(collection_id, name, seq, text, vector) VALUES(?1,?2,?3,?4,?5)");
  if (!ins) return base::Fail(ins.error());
  for (size_t i = 0; i < chunks.size(); ++i) {
    // One statement serves all chunks; SQLite refuses new bindings on a statement that has run
    // until it is reset.
    ins->Reset();
    ins->Bind(1, collection_id).Bind(2, doc.name).Bind(3, static_cast<std::int64_t>(i)).Bind(4, chunks[i].text)
        .BindBlob(5, asBytes(chunks[i].vector));
    TKB_TRY(ins->Run());
  }
  TKB_TRY(tx.Commit());
  return true;
}

base::Result<bool> Store::DeleteDocument(const std::string& collection_id, const std::string& name) {
  std::scoped_lock lock(mu_);
  Transaction tx(db_.get());
  TKB_TRY(tx.Begin());
  auto s = Stmt::Prepare(db_.get(), "DELETE FROM documents WHERE collection_id = ?1 AND name = ?2");
  if (!s) return base::Fail(s.error());
  s->Bind(1, collection_id).Bind(2, name);
  TKB_TRY(s->Run());
  // Read before the next DELETE, which would replace the count with the number of chunks removed.
  bool existed = sqlite3_changes(db_.get()) > 0;
  auto c = Stmt::Prepare(db_.get(), "DELETE FROM chunks WHERE collection_id = ?1 AND name = ?2");
  if (!c) return base::Fail(c.error());
  c->Bind(1, collection_id).Bind(2, name);
  TKB_TRY(c->Run());
  TKB_TRY(tx.Commit());
  return existed;
}

base::Result<std::vector<StoredChunk>> Store::Chunks(const std::string& collection_id) {
  std::scoped_lock lock(mu_);
  auto s = Stmt::Prepare(db_.get(), "SELECT name, seq, text, vector FROM chunks WHERE collection_id = ?1 ORDER BY name, seq");
  if (!s) return base::Fail(s.error());
  s->Bind(1, collection_id);
  std::vector<StoredChunk> out;
  // asFloats copies the vector out, as SQLite keeps a column's memory valid only until the next
  // step.
  TKB_TRY(ForEachRow(*s, [&](const Stmt& r) { out.push_back(StoredChunk{r.Text(0), static_cast<int>(r.Int(1)), r.Text(2), asFloats(r.Blob(3))}); }));
  return out;
}

}  // namespace gateway
