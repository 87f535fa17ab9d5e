// Throughput of chunk::Split on Markdown, and its cost on one huge line.
//
//   chunk_bench [benchmark flags] [ROOT LIST]
//
// ROOT LIST: a folder and a file of NUL-separated paths under it (the form
// bench/split_vs_peer.sh also hands to the npm peer). Without them a
// generated Markdown corpus of about 32 MiB is used. TKB_CHUNK_HUGE=1 adds a
// run over a 1 GiB text without line breaks (needs about 3 GiB of memory).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "chunk/chunk.h"

namespace {

std::vector<std::string> g_docs;
std::vector<std::string> g_paths;
std::size_t g_bytes = 0;

// One open, one fstat and a read loop, as lean as the peer's readFileSync.
std::string readAll(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) s.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < s.size()) {
    const ssize_t n = ::read(fd, s.data() + got, s.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  s.resize(got);
  return s;
}

bool loadList(const std::string& root, const std::string& list) {
  const std::string names = readAll(list);
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t end = names.find('\0', pos);
    if (end == std::string::npos) end = names.size();
    if (end > pos) {
      g_paths.push_back(root + "/" + names.substr(pos, end - pos));
      if (::access(g_paths.back().c_str(), R_OK) != 0) {
        std::cerr << "cannot read " << g_paths.back() << "\n";
        return false;
      }
      g_docs.push_back(readAll(g_paths.back()));
    }
    pos = end + 1;
  }
  return !g_docs.empty();
}

// Deterministic Markdown of the kind the readers write: headed sections of
// prose with some Turkish and other scripts, lists, tables and code.
void generateCorpus(std::size_t bytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  const char* words[] = {"the", "ledger", "gateway", "kept", "records", "across", "quarterly", "reports",
                         "\u00e7al\u0131\u015fma", "\u015fubat", "g\u00fcvenli", "notlar\u0131", "data",
                         "\u6570\u636e", "\u0434\u0430\u043d\u043d\u044b\u0435", "and", "of", "in"};
  auto sentence = [&](std::string& out) {
    const std::uint64_t n = 6 + next(18);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += words[next(std::size(words))];
    }
    out += next(8) == 0 ? "! " : ". ";
  };
  std::string doc;
  while (g_bytes < bytes) {
    doc.clear();
    const std::uint64_t sections = 2 + next(12);
    for (std::uint64_t s = 0; s < sections; ++s) {
      doc += std::string(1 + next(3), '#') + " Section " + std::to_string(s) + "\n\n";
      for (std::uint64_t b = 1 + next(6); b > 0; --b) {
        switch (next(6)) {
          case 0:
            for (std::uint64_t i = 1 + next(6); i > 0; --i) {
              doc += "- ";
              sentence(doc);
              doc += "\n";
            }
            break;
          case 1:
            doc += "```sh\n";
            for (std::uint64_t i = 1 + next(20); i > 0; --i) doc += "echo \"step " + std::to_string(i) + "\"\n";
            doc += "```\n";
            break;
          case 2:
            for (std::uint64_t i = 1 + next(8); i > 0; --i) doc += "cell\t" + std::to_string(next(1000)) + "\tok\n";
            break;
          default:
            for (std::uint64_t i = 1 + next(10); i > 0; --i) sentence(doc);
            doc += "\n";
        }
        doc += "\n";
      }
    }
    g_bytes += doc.size();
    g_docs.push_back(doc);
  }
}

// Reads every file and splits it, the work the npm peer's loop times.
void BM_ReadSplitCorpus(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : g_paths) {
      const std::string text = readAll(path);
      bytes += text.size();
      auto out = chunk::Split(text, {});
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SplitCorpus(benchmark::State& state) {
  std::size_t chunks = 0;
  for (auto _ : state) {
    chunks = 0;
    for (const std::string& d : g_docs) {
      auto out = chunk::Split(d, {});
      chunks += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
  state.counters["docs"] = static_cast<double>(g_docs.size());
  state.counters["chunks"] = static_cast<double>(chunks);
}

double peakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// One line of sentences: the sentence splitter over the whole text.
void BM_SplitOneLine(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string text = "It goes on, and on, and on without a break. ";
  text.reserve(size + text.size());
  while (text.size() < size) text += std::string_view(text).substr(0, std::min(text.size(), size - text.size()));
  for (auto _ : state) {
    auto out = chunk::Split(text, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_SplitOneLine)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc == 3) {
    if (!loadList(argv[1], argv[2])) return 1;
    for (const std::string& d : g_docs) g_bytes += d.size();
  } else if (argc == 1) {
    generateCorpus(std::size_t{32} << 20);
  } else {
    std::cerr << "usage: chunk_bench [benchmark flags] [ROOT LIST]\n";
    return 2;
  }
  // Wall time, as the peer measures it.
  benchmark::RegisterBenchmark("BM_SplitCorpus", BM_SplitCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  if (!g_paths.empty()) {
    benchmark::RegisterBenchmark("BM_ReadSplitCorpus", BM_ReadSplitCorpus)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
  }
  const char* huge = std::getenv("TKB_CHUNK_HUGE");
  if (huge != nullptr && std::string(huge) == "1") {
    benchmark::RegisterBenchmark("BM_SplitOneLine", BM_SplitOneLine)
        ->Arg(std::int64_t{1} << 30)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
