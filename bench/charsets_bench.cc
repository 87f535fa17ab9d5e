// Decoding speed of the declared character sets: a single-byte table
// (windows-1252), the C library's converter behind Shift_JIS, and EUC-JP,
// which is rewritten to Shift_JIS first.
//
//   cmake -S . -B build-charsets -G Ninja -DTKB_BENCH=ON
//   ninja -C build-charsets charsets_bench && build-charsets/bench/charsets_bench

#include "extract/charsets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kSize = 4u << 20;

std::string repeatTo(std::initializer_list<std::string_view> lines) {
  std::string text;
  while (text.size() < kSize) {
    for (std::string_view line : lines) text += line;
  }
  return text;
}

// French and German prose with curly quotes, dashes and the euro sign.
std::string windows1252Text() {
  return repeatTo({
      "Le syst\xE8me a d\xE9j\xE0 re\xE7u la premi\xE8re version \x96 \x93tr\xE8s bien\x94.\r\n",
      "Die Gr\xF6\xDF"
      "e der Datei betr\xE4gt 12\x80 pro Monat; \x84sch\xF6n\x93, sagte sie.\r\n",
      "Plain ASCII lines are the common case in most documents.\r\n",
  });
}

// Japanese prose with ASCII and half-width katakana mixed in.
std::string shiftJISText() {
  return repeatTo({
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x81\x41"
      "\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC6\x82\xB5\x82\xC4\x8E\xE6\x82\xE8\x8F\x6F\x82\xB5\x82\xDC"
      "\x82\xB7\x81\x42\r\n",
      "Version 2.1: \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45\x81\x42\xC3\xBD\xC4\r\n",
  });
}

// The same text in EUC-JP.
std::string eucJPText() {
  return repeatTo({
      "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xF2\xC6\xC9\xA4\xDF\xB9\xFE\xA4\xDF\xA1\xA2"
      "\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA4\xC8\xA4\xB7\xA4\xC6\xBC\xE8\xA4\xEA\xBD\xD0\xA4\xB7\xA4\xDE"
      "\xA4\xB9\xA1\xA3\r\n",
      "Version 2.1: "
      "\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF\xA1\xA2\xC0\xA4\xB3\xA6\xA1\xA3\x8E\xC3\x8E\xBD\x8E\xC4\r\n",
  });
}

void decodeAll(benchmark::State& state, extract::Encoding encoding, const std::string& text) {
  for (auto _ : state) {
    auto r = extract::decodeEncoding(encoding, text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Windows1252(benchmark::State& state) {
  decodeAll(state, extract::Encoding::Windows1252, windows1252Text());
}
BENCHMARK(BM_Windows1252)->Unit(benchmark::kMillisecond);

void BM_ShiftJIS(benchmark::State& state) { decodeAll(state, extract::Encoding::ShiftJIS, shiftJISText()); }
BENCHMARK(BM_ShiftJIS)->Unit(benchmark::kMillisecond);

void BM_EUCJP(benchmark::State& state) { decodeAll(state, extract::Encoding::EUCJP, eucJPText()); }
BENCHMARK(BM_EUCJP)->Unit(benchmark::kMillisecond);

// Bytes that are mostly not Shift_JIS: every error restarts the converter,
// and the cost per error must stay constant.
void BM_ShiftJISGarbage(benchmark::State& state) {
  std::string text(1u << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  decodeAll(state, extract::Encoding::ShiftJIS, text);
}
BENCHMARK(BM_ShiftJISGarbage)->Unit(benchmark::kMillisecond);

void BM_CodePage1254(benchmark::State& state) {
  const std::string text = windows1252Text();
  for (auto _ : state) benchmark::DoNotOptimize(extract::decodeWindows1254(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodePage1254)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
