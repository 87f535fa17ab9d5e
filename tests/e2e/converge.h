#pragma once

// What "the sync converged" means, checked from the outside after a run: the
// collection holds every document exactly once with the digest of its file
// as it is now, and the ledger says the same about each of them.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Converged {
  bool ok = false;
  std::string why;  // what disagrees, when not ok
};

// Compares the gateway's store `gateway_db` (collection `collection_id`),
// the ledger `ledger_db` (rows of gateway `gateway_url` and that collection)
// and the files under `root`: `documents` documents in the collection, each
// name once; as many ledger rows, all "sent", with the same names and
// digests; each row's file present with that digest (SHA-256 of its bytes
// now); and every file under `root` that is not hidden behind one row.
Converged CheckConverged(const std::string& gateway_db, const std::string& collection_id,
                         const std::string& ledger_db, const std::string& gateway_url,
                         const std::filesystem::path& root, std::size_t documents);

// The chunk texts the gateway's store `gateway_db` holds in collection
// `collection_id`, by document name, in order. An error puts its text in
// `why` and gives what was read.
std::map<std::string, std::vector<std::string>> GatewayChunks(const std::string& gateway_db,
                                                              const std::string& collection_id, std::string* why);

}  // namespace e2e
