#pragma once

// The gateway's storage: collections, API keys with their grants, and the
// documents of each collection with their chunks and vectors, in one SQLite
// database. Every member may be called from any thread: the store keeps one
// connection and runs each operation under its lock, so a document's rows
// never interleave with another writer's. A database file may also be used by
// other processes at the same time (the command line adding a key while the
// server runs): it is opened in WAL mode with a busy time-out.

#include "base/error.h"
#include "sqlite/stmt.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

struct Collection {
  std::string id;
  std::string name;
  std::string project;  // empty: a personal collection
  std::string owner;
  std::string owner_name;
  std::string embed_model;
  int dims = 0;
  bool server_embeds = false;
};

// A key as stored: the key text itself is never kept, only its SHA-256.
struct KeyInfo {
  std::int64_t id = 0;
  std::string owner;
  std::string project;  // empty: a personal key, acting in the project its requests name
  std::int64_t created_ms = 0;
};

struct Grant {
  std::string collection_id;
  bool writable = false;
};

struct DocMeta {
  std::string name;
  std::string digest;
  std::int64_t bytes = 0;
  int chunks = 0;
  std::int64_t added_ms = 0;  // milliseconds since 1970, UTC
};

struct ChunkIn {
  std::string text;
  std::vector<float> vector;
};

struct StoredChunk {
  std::string document;
  int seq = 0;
  std::string text;
  std::vector<float> vector;
};

class Store {
 public:
  // Opens (creating when needed) the database at `path`; an empty path or
  // ":memory:" gives a private in-memory store.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);

  // Fails when the collection's name is taken within its project, or when
  // `embed_model` is already used with another number of dimensions (the
  // embeddings endpoint finds a model's dimensions through its collections).
  // An empty id gets a random one.
  base::Result<Collection> CreateCollection(Collection c);
  base::Result<std::vector<Collection>> Collections();
  // By id, else by name within `project`.
  base::Result<std::optional<Collection>> FindCollection(const std::string& id_or_name,
                                                         const std::string& project);
  base::Result<std::optional<int>> ModelDims(const std::string& model);

  // Stores a key (its hash) with its grants; returns the key's row id.
  base::Result<std::int64_t> AddKey(const std::string& key, const std::string& owner,
                                    const std::string& project, const std::vector<Grant>& grants);
  base::Result<std::optional<KeyInfo>> FindKey(const std::string& key);
  base::Result<std::vector<KeyInfo>> Keys();
  base::Result<std::vector<Grant>> Grants(std::int64_t key_id);

  base::Result<std::vector<DocMeta>> Documents(const std::string& collection_id);
  // Replaces the document and all its chunks in one transaction. Returns
  // false, writing nothing, when the same digest, size and chunk texts are
  // already stored.
  base::Result<bool> PutDocument(const std::string& collection_id, const DocMeta& doc,
                                 const std::vector<ChunkIn>& chunks);
  // False when there was no such document.
  base::Result<bool> DeleteDocument(const std::string& collection_id, const std::string& name);
  base::Result<std::vector<StoredChunk>> Chunks(const std::string& collection_id);

 private:
  explicit Store(sqlite::Db db) : db_(std::move(db)) {}
  base::Status Exec(const char* sql);
  base::Result<std::optional<Collection>> findCollectionLocked(const std::string& id_or_name,
                                                               const std::string& project);
  base::Result<bool> sameDocumentLocked(const std::string& collection_id, const DocMeta& doc,
                                        const std::vector<ChunkIn>& chunks);

  std::mutex mu_;
  sqlite::Db db_;
};

// A random text of `bytes` random bytes in lower-case hexadecimal.
base::Result<std::string> RandomHex(int bytes);
// The SHA-256 of `s` in lower-case hexadecimal.
std::string Sha256Hex(std::string_view s);
std::int64_t NowMillis();

}  // namespace gateway
