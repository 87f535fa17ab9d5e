// Throughput of the workbook and OpenDocument readers over a corpus made by
// make_corpus.py, in megabytes of files per second as the peers are timed,
// and of the XML walk alone over the inflated content documents.
//
//   python3 make_corpus.py CORPUS --only xlsx,odt,ods,odp --bytes 120000000
//   office_bench [benchmark flags] CORPUS
//
// Every document's marker must come out in its text; the counters report
// how many did. The flat reader is timed over the content documents of the
// text files, which is what a flat text file holds apart from its styles.
// BM_ReadFiles/* read each file from disk first, one at a time, as the peers
// do; with TKB_OFFICE_FILES_ONLY=1 only those run and nothing is held in
// memory in advance, so peak_rss_MiB is the readers' own (run one format per
// process to see each format's). bench/office_vs_peers.sh runs them against
// the peers.

#include "base/context.h"
#include "extract/extract.h"
#include "extract/package/package.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Doc {
  std::string name;
  std::string data;  // empty when read from `path` as it is timed
  std::string marker;
  std::filesystem::path path;
  std::int64_t bytes = 0;
};

std::map<std::string, std::vector<Doc>> g_docs;  // by extension
std::vector<Doc> g_flat;                         // content.xml of every odt

std::int64_t totalBytes(const std::vector<Doc>& docs) {
  std::int64_t n = 0;
  for (const Doc& d : docs) n += d.bytes;
  return n;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double peakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const std::vector<Doc>& docs, std::string_view as_ext, bool from_disk) {
  if (docs.empty()) {
    state.SkipWithError("no documents of this kind in the corpus");
    return;
  }
  const extract::Options options;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Doc& d : docs) {
      const std::string name = as_ext.empty() ? d.name : "f." + std::string(as_ext);
      const std::string read = from_disk ? readAll(d.path) : std::string();
      auto parts = extract::Bytes(base::Context::Background(), name, from_disk ? read : d.data, options);
      if (!parts) {
        state.SkipWithError((d.name + ": " + parts.error().message).c_str());
        return;
      }
      if ((*parts)[0].Text.find(d.marker) != std::string::npos) ++found;
      benchmark::DoNotOptimize(parts);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(docs));
  state.counters["files"] = static_cast<double>(docs.size());
  state.counters["markers"] = static_cast<double>(found);
  if (from_disk) state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_ReadFlat(benchmark::State& state) { run(state, g_flat, "fodt", false); }

void BM_WalkXML(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    events = 0;
    for (const Doc& d : g_flat) {
      auto walked = extract::walkXML(d.data, [&](const extract::xmlEvent&) { ++events; });
      if (!walked) {
        state.SkipWithError(walked.error().message.c_str());
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(g_flat));
  state.counters["events"] = static_cast<double>(events);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: office_bench [benchmark flags] CORPUS\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const char* files_only = std::getenv("TKB_OFFICE_FILES_ONLY");
  const bool preload = files_only == nullptr || std::string(files_only) != "1";
  std::ifstream manifest(root / "MANIFEST.tsv");
  if (!manifest) {
    std::cerr << "no MANIFEST.tsv in " << root << "\n";
    return 1;
  }
  std::string row;
  std::getline(manifest, row);
  while (std::getline(manifest, row)) {
    std::vector<std::string> cols;
    std::stringstream fields(row);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    if (cols.size() < 5) continue;
    const std::string ext = extract::Ext(cols[0]);
    if (ext != "xlsx" && ext != "odt" && ext != "ods" && ext != "odp") continue;
    Doc doc{.name = cols[0], .data = {}, .marker = cols[4], .path = root / cols[0], .bytes = 0};
    if (!preload) {
      doc.bytes = static_cast<std::int64_t>(std::filesystem::file_size(doc.path));
      g_docs[ext].push_back(std::move(doc));
      continue;
    }
    doc.data = readAll(doc.path);
    doc.bytes = static_cast<std::int64_t>(doc.data.size());
    if (ext == "odt") {
      if (auto pkg = extract::openZip(doc.data)) {
        if (auto content = extract::member(*pkg, "content.xml"); content && *content) {
          const auto bytes = static_cast<std::int64_t>((*content)->size());
          g_flat.push_back(Doc{.name = doc.name,
                               .data = std::move(**content),
                               .marker = doc.marker,
                               .path = {},
                               .bytes = bytes});
        }
      }
    }
    g_docs[ext].push_back(std::move(doc));
  }
  // Wall time, as the peers measure it.
  const auto timed = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  for (const std::string ext : {"xlsx", "odt", "ods", "odp"}) {
    const std::vector<Doc>& docs = g_docs[ext];
    if (preload) {
      timed(benchmark::RegisterBenchmark(("BM_Read/" + ext).c_str(),
                                         [&docs](benchmark::State& st) { run(st, docs, {}, false); }));
    }
    timed(benchmark::RegisterBenchmark(("BM_ReadFiles/" + ext).c_str(),
                                       [&docs](benchmark::State& st) { run(st, docs, {}, true); }));
  }
  if (preload) {
    timed(benchmark::RegisterBenchmark("BM_ReadFlat", BM_ReadFlat));
    timed(benchmark::RegisterBenchmark("BM_WalkXML", BM_WalkXML));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
