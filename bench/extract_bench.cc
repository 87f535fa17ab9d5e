// Throughput of the two passes every plain-text document goes through:
// decodeText (validation, line ends, normalisation) and Clean.
//
//   ninja -C build-extract extract_bench && build-extract/bench/extract_bench

#include <benchmark/benchmark.h>

#include <string>

#include "extract/extract.h"
#include "extract/text.h"

namespace {

// About 4 MiB of prose in several scripts with CRLF line ends, blanks at line
// ends, runs of blank lines and a few stray control characters: the mix
// office exports and old text files bring.
std::string mixedText() {
  const std::string lines[] = {
      "The quick brown fox jumps over the lazy dog, again and again.  \r\n",
      "Çok güzel bir gün; şehirde ışıklar yanıyor.\r\n",
      "\r\n\r\n\r\n",
      "Η γραμμή e\u0301τελειώνει.\t\r\n",
      "日本語の文章も入る。\u00a0\r\n",
      "Column\tvalue\t\f next page\x01\r\n",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < (4u << 20); ++i) text += lines[i % std::size(lines)];
  return text;
}

void BM_DecodeText(benchmark::State& state) {
  const std::string text = mixedText();
  for (auto _ : state) benchmark::DoNotOptimize(extract::decodeText(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);

void BM_DecodeTextLatin(benchmark::State& state) {
  std::string text = mixedText();
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '\xE7';  // not UTF-8: the code page path
  }
  for (auto _ : state) benchmark::DoNotOptimize(extract::decodeText(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeTextLatin)->Unit(benchmark::kMillisecond);

void BM_Clean(benchmark::State& state) {
  const std::string text = mixedText();
  for (auto _ : state) benchmark::DoNotOptimize(extract::Clean(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
