// Throughput of whole-document extraction (reader and Clean) over real-sized
// documents of one format, such as the RTF or notebook files of a corpus
// written by make_corpus.py.
//
//   readers_bench [benchmark flags] ROOT LIST
//   readers_bench --once ROOT LIST
//
// ROOT LIST: a folder and a file of NUL-separated paths under it. The
// benchmark reads every file into memory first and times extraction alone;
// --once reads and extracts every file one time and prints the MB/s, as a
// whole process to be timed against another program. bench/readers_vs_pandoc.sh
// drives both.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "extract/extract.h"

namespace {

struct Doc {
  std::string name;
  std::string data;
};

std::vector<Doc> g_docs;
std::size_t g_bytes = 0;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string data(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

std::vector<std::string> listPaths(const std::string& root, const std::string& list) {
  std::vector<std::string> paths;
  const std::string names = readAll(list);
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t end = names.find('\0', pos);
    if (end == std::string::npos) end = names.size();
    if (end > pos) paths.push_back(root + "/" + names.substr(pos, end - pos));
    pos = end + 1;
  }
  return paths;
}

// Extracts one document; counts the documents that gave no text.
std::size_t extractOne(const std::string& name, const std::string& data) {
  auto parts = extract::Bytes(base::Context::Background(), name, data, extract::Options{});
  if (!parts) return 1;
  std::size_t failed = 0;
  for (const auto& p : *parts) failed += p.Err || p.Text.empty() ? 1 : 0;
  benchmark::DoNotOptimize(parts);
  return failed;
}

void BM_ExtractCorpus(benchmark::State& state) {
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const Doc& d : g_docs) failed += extractOne(d.name, d.data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
  state.counters["docs"] = static_cast<double>(g_docs.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["MB"] = static_cast<double>(g_bytes) / 1e6;
}

int once(const std::vector<std::string>& paths) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0, failed = 0;
  for (const std::string& path : paths) {
    const std::string data = readAll(path);
    bytes += data.size();
    failed += extractOne(path, data);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu files, %.1f MB, %.3f s, %.1f MB/s, %zu without text\n", paths.size(), bytes / 1e6, took.count(),
              bytes / 1e6 / took.count(), failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return once(listPaths(argv[2], argv[3]));
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::cerr << "usage: readers_bench [benchmark flags] ROOT LIST\n       readers_bench --once ROOT LIST\n";
    return 2;
  }
  for (const std::string& path : listPaths(argv[1], argv[2])) {
    g_docs.push_back({path, readAll(path)});
    g_bytes += g_docs.back().data.size();
  }
  if (g_docs.empty()) {
    std::cerr << "no files in " << argv[2] << "\n";
    return 1;
  }
  benchmark::RegisterBenchmark("BM_ExtractCorpus", BM_ExtractCorpus)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
