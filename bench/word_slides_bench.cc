// Throughput of the packaged office readers and of the XML walk under them,
// over the Word documents and presentations of a corpus folder (written by
// make_corpus.py). Files are read into memory first, so the figures are
// extraction alone; bytes are file bytes for the readers and XML bytes for
// the walk. BM_*Files read each file from disk first, one at a time, as the
// peers do; with TKB_OFFICE_FILES_ONLY=1 only those run and nothing is held
// in memory in advance, so peak_rss_MiB is the readers' own.
//
//   build/bench/word_slides_bench CORPUS
//   bench/office_vs_peers.sh   (the same against the npm peers, in one run)

#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/package/package.h"
#include "extract/readers.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Measures how fast the docx and pptx readers and the XML walk get through one corpus. main calls
// load once, which fills the global g_corpus, then registers the benchmarks that have input and
// runs them. The memory benchmarks go through readAllWith over strings already held, the file ones
// through readFilesWith, which reads each path inside the timed loop. Since the benchmarks take
// their data and byte totals from g_corpus, load has to finish before they run.
struct Corpus {
  // Filled in either mode, while the strings in docx, pptx and xml stay empty unless load
  // preloads.
  std::vector<std::filesystem::path> docx_paths, pptx_paths;
  std::vector<std::string> docx, pptx;
  std::vector<std::string> xml;  // main parts: word/document.xml and slides
  std::size_t docx_bytes = 0, pptx_bytes = 0, xml_bytes = 0;
};
Corpus g_corpus;

// A file that cannot be opened gives an empty string, the same as an empty file; no error is
// raised here.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void load(const std::filesystem::path& root, bool preload) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) paths.push_back(e.path());
  }
  // Directory iteration has no specified order, so sorting gives the same file order on each run
  // over the same tree.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string ext = extract::Ext(p.filename().string());
    if (ext != "docx" && ext != "pptx") continue;
    // Summed from the size on disk, so the totals are also right for the file benchmarks when
    // nothing is preloaded.
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(p));
    if (ext == "docx") {
      g_corpus.docx_bytes += size;
      g_corpus.docx_paths.push_back(p);
    } else {
      g_corpus.pptx_bytes += size;
      g_corpus.pptx_paths.push_back(p);
    }
    if (!preload) continue;
    std::string data = readAll(p);
    // A file that fails to open as a zip adds no XML, yet its bytes are still kept for the reader
    // benchmarks. The final move of data comes after the last use of the package opened from it.
    auto pkg = extract::openZip(data);
    if (pkg) {
      std::vector<std::string> parts = extract::numbered(*pkg, "ppt/slides/slide");
      parts.push_back("word/document.xml");
      for (const auto& name : parts) {
        auto part = extract::member(*pkg, name);
        // The outer test is for a failed lookup, the inner one for a missing value. Both names are
        // tried on both kinds of file, so a part that is not there is simply skipped.
        if (part && *part) {
          g_corpus.xml_bytes += (*part)->size();
          g_corpus.xml.push_back(std::move(**part));
        }
      }
    }
    (ext == "docx" ? g_corpus.docx : g_corpus.pptx).push_back(std::move(data));
  }
}

double peakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is the peak of the whole process
  // and never falls, so a later benchmark also shows what earlier ones or the preload reached.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_WalkXML(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the events of one pass and not a sum that grows
    // with the iterations.
    events = 0;
    for (const std::string& xml : g_corpus.xml) {
      auto st = extract::walkXML(xml, [&](const extract::xmlEvent& ev) {
        events += 1;
        benchmark::DoNotOptimize(ev.text.data());
      });
      benchmark::DoNotOptimize(st);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpus.xml_bytes));
  state.counters["parts"] = static_cast<double>(g_corpus.xml.size());
  state.counters["events"] = static_cast<double>(events);
}

void readAllWith(benchmark::State& state, extract::TextReader reader, const std::vector<std::string>& files,
                 std::size_t bytes) {
  const extract::Options options;
  std::size_t failed = 0, text = 0;
  for (auto _ : state) {
    failed = text = 0;
    for (const std::string& data : files) {
      auto got = reader(
          extract::Input{.ctx = base::Context::Background(), .name = "f", .data = data, .options = options});
      if (got) {
        text += got->size();
      } else {
        ++failed;
      }
    }
  }
  // bytes covers the whole set, so files that failed count towards the throughput too; read it
  // together with the failed counter.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["text_MiB"] = static_cast<double>(text) / (1 << 20);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void readFilesWith(benchmark::State& state, extract::TextReader reader,
                   const std::vector<std::filesystem::path>& paths, std::size_t bytes) {
  const extract::Options options;
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const auto& path : paths) {
      // Freed at the end of each turn, so only one file's contents are held here at a time.
      const std::string data = readAll(path);
      auto got = reader(
          extract::Input{.ctx = base::Context::Background(), .name = "f", .data = data, .options = options});
      failed += got ? 0 : 1;
      benchmark::DoNotOptimize(got);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_Docx(benchmark::State& state) {
  readAllWith(state, extract::docxText, g_corpus.docx, g_corpus.docx_bytes);
}
void BM_Pptx(benchmark::State& state) {
  readAllWith(state, extract::pptxText, g_corpus.pptx, g_corpus.pptx_bytes);
}
void BM_DocxFiles(benchmark::State& state) {
  readFilesWith(state, extract::docxText, g_corpus.docx_paths, g_corpus.docx_bytes);
}
void BM_PptxFiles(benchmark::State& state) {
  readFilesWith(state, extract::pptxText, g_corpus.pptx_paths, g_corpus.pptx_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a TZ that is already set.
  setenv("TZ", ":/etc/localtime", 0);  // as cli::Main does
  // Takes its own flags out of argv, so the check below counts only what is left: the program name
  // and CORPUS.
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: word_slides_bench [benchmark flags] CORPUS\n";
    return 2;
  }
  const char* files_only = std::getenv("TKB_OFFICE_FILES_ONLY");
  // Only the exact value "1" turns preloading off; unset, empty or "0" keeps it on.
  const bool preload = files_only == nullptr || std::string(files_only) != "1";
  load(argv[1], preload);
  if (g_corpus.docx_paths.empty() && g_corpus.pptx_paths.empty()) {
    std::cerr << "no .docx or .pptx under " << argv[1] << "\n";
    return 1;
  }
  // Wall time, as the peers measure it.
  const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  };
  if (preload) add("BM_WalkXML", BM_WalkXML);
  // Each kind is registered only if the corpus has such files, so no reader is timed over an empty
  // set.
  if (!g_corpus.docx_paths.empty()) {
    if (preload) add("BM_Docx", BM_Docx);
    add("BM_DocxFiles", BM_DocxFiles);
  }
  if (!g_corpus.pptx_paths.empty()) {
    if (preload) add("BM_Pptx", BM_Pptx);
    add("BM_PptxFiles", BM_PptxFiles);
  }
  benchmark::RunSpecifiedBenchmarks();
  // main ends without a return and so exits with 0, even if some documents failed to extract;
  // those show only in the failed counter.
  benchmark::Shutdown();
}
