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

#include "base/context.h"
#include "extract/extract.h"
#include "extract/package.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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
  std::string data;
  std::string marker;
};

std::map<std::string, std::vector<Doc>> g_docs;  // by extension
std::vector<Doc> g_flat;                         // content.xml of every odt

std::int64_t totalBytes(const std::vector<Doc>& docs) {
  std::int64_t n = 0;
  for (const Doc& d : docs) n += static_cast<std::int64_t>(d.data.size());
  return n;
}

void run(benchmark::State& state, const std::vector<Doc>& docs, std::string_view as_ext) {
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
      auto parts = extract::Bytes(base::Context::Background(), name, d.data, options);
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
}

void BM_Read(benchmark::State& state, const std::string& ext) { run(state, g_docs[ext], {}); }
BENCHMARK_CAPTURE(BM_Read, xlsx, std::string("xlsx"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, odt, std::string("odt"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, ods, std::string("ods"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, odp, std::string("odp"))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFlat(benchmark::State& state) { run(state, g_flat, "fodt"); }
BENCHMARK(BM_ReadFlat)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_WalkXML)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: office_bench [benchmark flags] CORPUS\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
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
    Doc doc{cols[0], readAll(root / cols[0]), cols[4]};
    if (ext == "odt") {
      if (auto pkg = extract::openZip(doc.data)) {
        if (auto content = extract::member(*pkg, "content.xml"); content && *content) {
          g_flat.push_back(Doc{doc.name, std::move(**content), doc.marker});
        }
      }
    }
    g_docs[ext].push_back(std::move(doc));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
