// Speed of the built-in PDF reader over a corpus of text-layer PDFs, with
// its reader process (the isolation every document pays for) and, for
// comparison, the same reading inside this process; and the seconds per page
// of the scanned-PDF path (pdftoppm and Tesseract).
//
//   pdf_bench [benchmark flags] CORPUS [LIMIT]
//
// CORPUS: a folder of PDFs (make_corpus.py OUT --only pdf); LIMIT: read only
// the first LIMIT files in byte order of their paths. bench/pdf_vs_peer.sh
// runs this against pdftotext started once per file.

#include "base/context.h"
#include "base/files.h"
#include "base/process.h"
#include "base/temp_dir.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/pdf/pdf.h"
#include "extract/readers.h"
#include "testing/pdf_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_files;
std::int64_t g_bytes = 0;

// Every document through File, as a sync worker reads it: a reader process
// per thread, started once.
void BM_PdfText(benchmark::State& state) {
  const extract::Options options;  // no helpers: the built-in tier alone
  std::size_t failed = 0;
  for (auto _ : state) {
    for (const auto& f : g_files) {
      auto parts = extract::File(base::Context::Background(), f, options);
      if (!parts) ++failed;
      benchmark::DoNotOptimize(parts);
    }
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
  state.counters["files"] = static_cast<double>(g_files.size());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_PdfText)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same reading in this process: what the isolation costs.
void BM_PdfLayerInProcess(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : g_files) {
      auto data = base::ReadWholeFile(f);
      if (!data) continue;
      auto text = extract::pdfLayerText(*data);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}
BENCHMARK(BM_PdfLayerInProcess)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A scan of four pages read by the helper tier: pdftoppm renders all pages
// at 300 dpi, Tesseract reads each. Reported per page.
void BM_ScannedPdfPerPage(benchmark::State& state) {
  extract::Options options;
  options.Helpers = extract::FindHelpers();
  if (options.Helpers.Tesseract.empty() || options.Helpers.PdfToPPM.empty()) {
    state.SkipWithError("Tesseract or pdftoppm is not installed");
    return;
  }
  constexpr int kPages = 4;
  // A page of a typical letter: 30 lines of 11-point text, drawn at 150 dpi.
  std::vector<testing_util::GrayImage> images;
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) {
      lines.push_back("Line " + std::to_string(i + 1) +
                      " of a scanned letter about the harvest and the seeds");
    }
    auto dir = base::TempDir::Make("tkb-pdf-bench-");
    if (!dir || !base::WriteNewPrivateFile(dir->path() / "page.pdf", testing_util::LinesPdf({lines}, 11))) {
      state.SkipWithError("cannot write the page");
      return;
    }
    auto drawn = base::RunCommand(
        base::Context::Background(),
        base::Command{.program = options.Helpers.PdfToPPM,
                      .args = {"-r", "150", "-gray", "-singlefile", (dir->path() / "page.pdf").string(),
                               (dir->path() / "page").string()}});
    auto pgm = base::ReadWholeFile(dir->path() / "page.pgm");
    if (!drawn || !pgm) {
      state.SkipWithError("no page image");
      return;
    }
    for (int i = 0; i < kPages; ++i) images.push_back(testing_util::ParsePgm(*pgm));
  }
  const std::string scan = testing_util::ImagePdf(images);
  for (auto _ : state) {
    auto text = extract::pdfWithHelpers(extract::Input{
        .ctx = base::Context::Background(), .name = "scan.pdf", .data = scan, .options = options});
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["s/page"] = benchmark::Counter(static_cast<double>(state.iterations() * kPages),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScannedPdfPerPage)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::cerr << "usage: pdf_bench [benchmark flags] CORPUS [LIMIT]\n";
    return 2;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") g_files.push_back(e.path().string());
  }
  std::sort(g_files.begin(), g_files.end());
  if (argc > 2) g_files.resize(std::min<std::size_t>(g_files.size(), std::stoul(argv[2])));
  for (const auto& f : g_files) g_bytes += static_cast<std::int64_t>(std::filesystem::file_size(f));
  extract::setPdfReaderProgram(TKB_PDF_READER);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
