// Request throughput of the local gateway: concurrent clients putting
// documents of 100 chunks with their vectors, each over its own kept-alive
// connection, against an in-memory store. Every put changes the document
// (its digest alternates), so each one parses, validates and rewrites 100
// chunk rows in one transaction.

#include "gateway/embedder.h"
#include "gateway/server.h"
#include "gateway/store.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

constexpr int kChunks = 100;
constexpr int kChunkChars = 1000;
constexpr int kDocsPerClient = 20;

struct Gateway {
  std::unique_ptr<gateway::Store> store;
  std::unique_ptr<gateway::Server> server;
  std::string collection;
};

// One server per dimension count, shared by the benchmark's threads.
Gateway& gatewayFor(int dims) {
  static std::map<int, Gateway> all;
  static std::mutex mu;
  std::scoped_lock lock(mu);
  Gateway& g = all[dims];
  if (!g.server) {
    g.store = std::move(*gateway::Store::Open(""));
    gateway::Collection c;
    c.name = "bench";
    c.owner = "bench";
    c.embed_model = fmt::format("bench-{}", dims);
    c.dims = dims;
    g.collection = g.store->CreateCollection(c)->id;
    (void)g.store->AddKey("bench-key", "bench", "", {});
    g.server = std::move(*gateway::Server::Start(*g.store, gateway::ServerOptions{}));
  }
  return g;
}

std::string documentBody(int client, int doc, int version, int dims) {
  nlohmann::json chunks = nlohmann::json::array();
  for (int i = 0; i < kChunks; ++i) {
    std::string text = fmt::format("client {} document {} chunk {} version {}: ", client, doc, i, version);
    while (text.size() < kChunkChars) text += "words that fill a chunk of a document about nothing much ";
    text.resize(kChunkChars);
    chunks.push_back({{"text", text}, {"embedding", gateway::EmbedText(text, dims)}});
  }
  return nlohmann::json{{"name", fmt::format("c{}/d{}.md", client, doc)},
                        {"digest", fmt::format("sha256:{:064}", version)},
                        {"bytes", kChunks * kChunkChars},
                        {"chunks", chunks}}
      .dump();
}

void BM_PutDocuments(benchmark::State& state) {
  const int dims = static_cast<int>(state.range(0));
  Gateway& g = gatewayFor(dims);
  const int client = state.thread_index();
  // Bodies are made before timing: the client's encoding is not the
  // server's cost.
  std::vector<std::string> bodies;
  for (int d = 0; d < kDocsPerClient; ++d)
    for (int v = 0; v < 2; ++v) bodies.push_back(documentBody(client, d, v, dims));
  httplib::Client http("127.0.0.1", g.server->Port());
  const httplib::Headers auth{{"Authorization", "Bearer bench-key"}};
  const std::string path = "/v1/kb/collections/" + g.collection + "/documents";
  size_t n = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& body = bodies[n++ % bodies.size()];
    auto r = http.Put(path.c_str(), auth, body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("a put failed");
      break;
    }
    bytes += body.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_PutDocuments)->Arg(64)->Arg(768)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
