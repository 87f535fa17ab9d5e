/*
 * Checks that a gateway's database, a ledger and the files under a folder agree on the same
 * documents. CheckConverged loads both databases into maps by name through query, compares them in
 * both directions, hashes the files that the ledger names and finally walks the folder for files
 * that no row covers. Differences are gathered as text instead of ending the check at the first,
 * and an empty text means agreement. GatewayChunks uses the same query to fetch chunk texts in
 * order.
 */
#include "converge.h"

#include "base/hex.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <vector>

namespace e2e {
namespace {

// One result row without its name. GatewayChunks carries a chunk's text in `digest` and leaves the
// other two empty.
struct Row {
  std::string digest;
  std::string state;
  std::string file;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// (name → row) of a query whose columns are name, digest, state, file and
// whose two parameters are `a` and `b`; an error text instead when the
// database cannot be read or a name comes twice.
std::string query(const std::string& path, const char* sql, const std::string& a, const std::string& b,
                  std::map<std::string, Row>& rows) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite can hand out a connection even when opening fails, and that one must be closed too, so
  // it is owned before `rc` is checked.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) return "opening " + path + ": " + sqlite3_errstr(rc);
  // Waits up to ten seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(db.get(), 10000);
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql, -1, &raw_stmt, nullptr) != SQLITE_OK) {
    return "querying " + path + ": " + sqlite3_errmsg(db.get());
  }
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw_stmt);
  // Both parameters are bound for every query; one that needs only the first uses up the second
  // with `?2 = ?2`, which holds for any text.
  sqlite3_bind_text(stmt.get(), 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt.get(), 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  // NULL becomes an empty string. The length is asked for after the text, so that it counts the
  // bytes of the UTF-8 form.
  const auto text = [&](int col) {
    const auto* p = sqlite3_column_text(stmt.get(), col);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), col)));
  };
  int step;
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const std::string name = text(0);
    if (!rows.emplace(name, Row{text(1), text(2), text(3)}).second) return path + " holds " + name + " twice";
  }
  // An error ends the loop as well; only SQLITE_DONE means that every row was read.
  if (step != SQLITE_DONE) return "reading " + path + ": " + sqlite3_errmsg(db.get());
  return {};
}

// A file that cannot be opened gives "unreadable", which no "sha256:" digest equals, so
// CheckConverged reports it as a difference.
std::string sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read comes up short and ends the loop, but its bytes still count: a file of 70000
    // bytes is hashed as 65536 and then 4464.
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return "sha256:" + base::Hex(std::span<const unsigned char>(md, len));
}

// Looks at each part below `root`, so a file in a dot folder is hidden too. Dot folders above
// `root` do not count, because the path is made relative first.
bool hidden(const std::filesystem::path& root, const std::filesystem::path& p) {
  for (const auto& part : std::filesystem::relative(p, root)) {
    if (part.string().starts_with('.')) return true;
  }
  return false;
}

}  // namespace

Converged CheckConverged(const std::string& gateway_db, const std::string& collection_id,
                         const std::string& ledger_db, const std::string& gateway_url,
                         const std::filesystem::path& root, std::size_t documents) {
  Converged c;
  std::map<std::string, Row> remote, ledger;
  // The gateway keeps its name per collection once by its primary key; the
  // manifest is that table.
  if (auto err =
          query(gateway_db, "SELECT name, digest, '', '' FROM documents WHERE collection_id = ?1 AND ?2 = ?2",
                collection_id, "", remote);
      !err.empty()) {
    // Without both tables a comparison would mean nothing, so the error alone becomes the reason.
    c.why = err;
    return c;
  }
  if (auto err = query(
          ledger_db, "SELECT name, digest, state, file FROM documents WHERE collection = ?1 AND gateway = ?2",
          collection_id, gateway_url, ledger);
      !err.empty()) {
    c.why = err;
    return c;
  }
  std::ostringstream why;
  if (remote.size() != documents)
    why << "the collection holds " << remote.size() << " documents, not " << documents << "\n";
  if (ledger.size() != remote.size())
    why << "the ledger has " << ledger.size() << " rows for " << remote.size() << " documents\n";
  std::set<std::filesystem::path> files;
  for (const auto& [name, row] : ledger) {
    const auto it = remote.find(name);
    if (it == remote.end()) {
      why << "the ledger has " << name << " (" << row.state << "), the collection does not\n";
      continue;
    }
    if (row.state != "sent") why << name << " is " << row.state << " in the ledger\n";
    if (row.digest != it->second.digest)
      why << name << ": ledger " << row.digest << ", collection " << it->second.digest << "\n";
    // Ledger and collection can agree while the file has changed since, so it is hashed anew.
    if (const std::string now = sha256(row.file); now != row.digest) {
      why << name << ": the file is now " << now << ", the ledger says " << row.digest << "\n";
    }
    // Paths compare part by part, so both sides are normalized: /d/./a.txt would not match
    // /d/a.txt. The walk below looks up absolute paths.
    files.insert(std::filesystem::path(row.file).lexically_normal());
  }
  // The loop above starts from the ledger's rows and cannot see documents that only the collection
  // has.
  for (const auto& [name, row] : remote) {
    if (!ledger.contains(name)) why << "the collection has " << name << ", the ledger does not\n";
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || hidden(root, entry.path())) continue;
    if (!files.contains(std::filesystem::absolute(entry.path()).lexically_normal())) {
      why << entry.path() << " is in no ledger row\n";
    }
  }
  c.why = why.str();
  c.ok = c.why.empty();
  return c;
}

// `why` must not be null; it is set to the error, or to an empty string on success. After a failed
// read the result can still hold the rows that came before it.
std::map<std::string, std::vector<std::string>> GatewayChunks(const std::string& gateway_db,
                                                              const std::string& collection_id, std::string* why) {
  // Keyed by name, a \x01 and the padded sequence number, so that the map's
  // order is the chunks' order.
  std::map<std::string, Row> rows;
  *why = query(gateway_db,
               "SELECT name || char(1) || printf('%08d', seq), text, '', '' FROM chunks "
               "WHERE collection_id = ?1 AND ?2 = ?2",
               collection_id, "", rows);
  std::map<std::string, std::vector<std::string>> out;
  // Cutting the key at \x01 gives back the name. The padding keeps the chunks in order here:
  // 00000002 sorts before 00000010, while a plain 2 would come after 10.
  for (auto& [key, row] : rows) out[key.substr(0, key.find('\x01'))].push_back(std::move(row.digest));
  return out;
}

}  // namespace e2e
