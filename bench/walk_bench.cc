// Speed of file discovery and of file digests.
//
//   walk_bench [benchmark flags] TREE BIG
//
// TREE: a folder of many small files (make_corpus.py OUT --files 100000).
// BIG: one large file. bench/walk_hash.sh makes both, runs this program and
// the system's own tools over the same data, and prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "kbsync/walk.h"

namespace {

std::string g_tree;
std::string g_big;
std::vector<std::string> g_small;  // every file of TREE
std::int64_t g_small_bytes = 0;

// One walk of TREE. With `all`, every file is a candidate, as with find;
// without it, the default filters of a sync run apply.
void BM_Walk(benchmark::State& state, bool all) {
  std::vector<std::string> include;
  if (all) include = {"*"};
  std::size_t files = 0;
  for (auto _ : state) {
    auto r = kbsync::walk(nullptr, {g_tree}, include, {}, all);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    files = r->files.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Walk, all, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Walk, known, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashBig(benchmark::State& state) {
  const auto ctx = base::Context::Background();
  std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(g_big));
  for (auto _ : state) {
    auto d = kbsync::hashFile(ctx, g_big);
    if (!d) {
      state.SkipWithError(d.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_HashBig)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashSmall(benchmark::State& state) {
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    for (const auto& f : g_small) {
      auto d = kbsync::hashFile(ctx, f);
      if (!d) {
        state.SkipWithError(d.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(state.iterations() * g_small_bytes);
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(g_small.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HashSmall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::cerr << "usage: walk_bench [benchmark flags] TREE BIG\n";
    return 2;
  }
  g_tree = argv[1];
  g_big = argv[2];
  auto listed = kbsync::walk(nullptr, {g_tree}, {"*"}, {}, true);
  if (!listed) {
    std::cerr << listed.error().message << "\n";
    return 1;
  }
  for (const auto& f : listed->files) {
    g_small.push_back(f.abs);
    g_small_bytes += f.size;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
