#pragma once

// The gateway client: one operation per endpoint of the gateway's
// knowledge-base and embeddings API, over JSON with the API key as a bearer
// token.
//
// Error answers (status 300 or more) become a base::Error with Code::API,
// `status` the HTTP status, `api_message` the gateway's message (see
// errorMessage) and the text "STATUS: MESSAGE". An answer of 429 or 500 and
// above that carries Retry-After is waited for and tried again as long as it
// arrives before the call's deadline (Client::Wait after the first attempt)
// and asks for a wait that ends before it; a longer wait fails the call at
// once, its message naming the wait asked for.
// Transport errors are returned as they come, without retry. When the
// context is cancelled during an exchange or a wait, the operation returns
// the context's error (Code::Canceled or Code::Deadline). The API key never
// appears in an error.
//
// Thread safety: a Client may be used by any number of threads at once; it
// changes no state of its own. `Waiting` may then be called from several
// threads at once.

#include "base/context.h"
#include "base/error.h"
#include "kbsync/http.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kbsync {

struct Collection {
  std::string ID, Name, Owner, OwnerName, EmbedModel;
  int Dims = 0;
  bool Writable = false, ServerEmbeds = false;
};

// One document of a manifest. AddedAt is the gateway's RFC 3339 text, kept
// as it came: nothing here reads it.
struct RemoteDoc {
  std::string Name, Digest;
  std::int64_t Bytes = 0;
  int Chunks = 0;
  std::string AddedAt;
};

struct Manifest {
  kbsync::Collection Collection;
  std::vector<RemoteDoc> Documents;
};

// One document of a manifest while it is decoded; the texts are valid only
// during the call that hands it over.
struct RemoteDocView {
  std::string_view Name, Digest;
  std::int64_t Bytes = 0;
  int Chunks = 0;
  std::string_view AddedAt;
};

// Receives a manifest's documents one at a time, in the order listed, so
// that a collection of millions of documents is never held as a list of
// records.
class ManifestSink {
 public:
  // The size of the answer about to be decoded, for a sink that sizes its
  // storage ahead.
  virtual void Expect(std::size_t answer_bytes) { (void)answer_bytes; }
  virtual void Document(const RemoteDocView& d) = 0;
  // The answer lists its documents a second time: only the later list
  // counts, so everything received so far is to be dropped.
  virtual void Restart() = 0;

 protected:
  ~ManifestSink() = default;
};

// A chunk sent; an empty Embedding is left out, for a gateway that embeds.
struct ChunkOut {
  std::string Text;
  std::vector<float> Embedding;
};

struct DocOut {
  std::string Name, Digest;
  std::int64_t Bytes = 0;
  std::vector<ChunkOut> Chunks;
};

using WaitingFunc = std::function<void(const std::string& message, std::chrono::nanoseconds wait)>;

// Texts sent in one embeddings request at the most.
inline constexpr std::size_t kEmbedBatch = 32;

struct Client {
  std::string Base;     // trailing slashes are ignored
  std::string Key;      // sent as "Authorization: Bearer KEY"
  std::string Project;  // sent as X-Tolvo-Project when not empty
  std::shared_ptr<HttpClient> HTTP;
  std::chrono::nanoseconds Wait{0};  // how long retries may begin; <= 0 means 15 minutes
  WaitingFunc Waiting;               // told (message, wait) before each wait; may be empty

  // The gateway's identity in the ledger: Base without its user information
  // (a password or a token has no place in the ledger) and without its
  // trailing slashes.
  std::string Identity() const;
  // The identity that earlier versions keyed the ledger with, user
  // information kept, when it differs from Identity(); else "".
  std::string FormerIdentity() const;

  // The collections the key may read.
  base::Result<std::vector<Collection>> Collections(const base::Context& ctx) const;
  // The collection `collection` (an ID or a name, as the gateway accepts)
  // and its documents.
  base::Result<Manifest> GetManifest(const base::Context& ctx, const std::string& collection) const;
  // The same, handing the documents to `sink` as they are decoded instead of
  // keeping them. On an error the sink may have received some documents.
  base::Result<kbsync::Collection> ReadManifest(const base::Context& ctx, const std::string& collection,
                                                ManifestSink& sink) const;
  // Puts one document into the collection with the ID `collection`; true
  // when the gateway changed something.
  base::Result<bool> Put(const base::Context& ctx, const std::string& collection, const std::string& name,
                         const std::string& digest, std::int64_t bytes,
                         const std::vector<ChunkOut>& chunks) const;
  // Deletes one document; a document the gateway no longer has (404 with a
  // message beginning "no document") counts as deleted.
  base::Status Delete(const base::Context& ctx, const std::string& collection, const std::string& name) const;
  // One vector per text, in the order of `texts`, asked for in batches of
  // kEmbedBatch. A position the gateway left out keeps an empty vector.
  base::Result<std::vector<std::vector<float>>> Embed(const base::Context& ctx, const std::string& model,
                                                      const std::vector<std::string>& texts) const;

 private:
  // Sends one request (with `body` when not null, encoded already, reused for
  // every attempt), retrying as described above; the answer's body on a
  // status below 300.
  base::Result<HttpResponse> Do(const base::Context& ctx, std::string_view method, const std::string& path,
                                const std::string* body) const;
};

// The message of an error answer: the text of "message" inside the JSON
// object "error" when not empty; else the body without surrounding white
// space when that is not empty and shorter than 500 bytes; else
// `status_text` ("502 Bad Gateway").
std::string errorMessage(std::string_view body, std::string_view status_text);

}  // namespace kbsync
