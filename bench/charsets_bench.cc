// Decoding speed of the declared character sets: a single-byte table
// (windows-1252), the double-byte encodings of Japanese, Chinese and Korean,
// and text that is mostly errors.
//
//   cmake -S . -B build-charsets -G Ninja -DTKB_BENCH=ON
//   ninja -C build-charsets charsets_bench && build-charsets/bench/charsets_bench

#include "extract/charsets/charsets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Target size of each prose sample, 4 MiB (4,194,304 bytes). It is a lower bound: repeatTo tests
// it only between rounds, so a sample can run over by up to one round of its lines.
constexpr std::size_t kSize = 4u << 20;

// Appends the whole group of lines in each round, so no multi-byte character is cut at the end of
// the text. The lines must hold at least one byte between them, or the loop would never end.
std::string repeatTo(std::initializer_list<std::string_view> lines) {
  std::string text;
  while (text.size() < kSize) {
    for (std::string_view line : lines) text += line;
  }
  return text;
}

// French and German prose with curly quotes, dashes and the euro sign.
std::string windows1252Text() {
  // A hex escape takes in every hex digit that follows it, so a literal is closed and reopened
  // where the next letter is one: \xDF followed directly by "e" would be read as the single escape
  // \xDFe. The samples below break their literals for the same reason.
  return repeatTo({
      "Le syst\xE8me a d\xE9j\xE0 re\xE7u la premi\xE8re version \x96 \x93tr\xE8s bien\x94.\r\n",
      "Die Gr\xF6\xDF"
      "e der Datei betr\xE4gt 12\x80 pro Monat; \x84sch\xF6n\x93, sagte sie.\r\n",
      "Plain ASCII lines are the common case in most documents.\r\n",
  });
}

// Japanese prose with ASCII and half-width katakana mixed in.
std::string shiftJISText() {
  // Second bytes can fall in the ASCII range here, as in \x96\x7B, where 0x7B alone would be a
  // brace. The half-width katakana at the end, \xC3\xBD\xC4, take one byte each.
  return repeatTo({
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x81\x41"
      "\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC6\x82\xB5\x82\xC4\x8E\xE6\x82\xE8\x8F\x6F\x82\xB5\x82\xDC"
      "\x82\xB7\x81\x42\r\n",
      "Version 2.1: \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45\x81\x42\xC3\xBD\xC4\r\n",
  });
}

// The same text in EUC-JP.
std::string eucJPText() {
  // Half-width katakana take two bytes here, each led by \x8E, so this sample is slightly longer
  // per round than the Shift_JIS one.
  return repeatTo({
      "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xF2\xC6\xC9\xA4\xDF\xB9\xFE\xA4\xDF\xA1\xA2"
      "\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA4\xC8\xA4\xB7\xA4\xC6\xBC\xE8\xA4\xEA\xBD\xD0\xA4\xB7\xA4\xDE"
      "\xA4\xB9\xA1\xA3\r\n",
      "Version 2.1: "
      "\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF\xA1\xA2\xC0\xA4\xB3\xA6\xA1\xA3\x8E\xC3\x8E\xBD\x8E\xC4\r\n",
  });
}

// Traditional Chinese prose in Big5.
std::string big5Text() {
  // Many second bytes are printable ASCII, such as the "t" in \xA8t and the "|" in \xB7|, so a
  // byte's meaning depends on the one before it.
  return repeatTo({
      "\xA5\xBB\xA8t\xB2\xCE\xB7|\xA7\xE2\xC0\xC9\xAE\xD7\xA4\xA4\xAA\xBA\xA4\xE5\xA6r\xC2^"
      "\xA8\xFA\xA5X\xA8\xD3\xA1"
      "A\xA4\xC0\xACq\xAB\xE1\xB6\xC7\xB0"
      "e\xA8\xEC\xAA\xBE\xC3\xD1\xAEw\xA1"
      "C\r\n",
      "Version 2.1\xA1G\xC0\xC9\xAE\xD7\xA6W\xBA\xD9\xBBP\xA4j\xA4p\xA1]12 KB\xA1^\xA4w\xA7\xF3\xB7s\xA1"
      "C\r\n",
  });
}

// Simplified Chinese prose in gb18030, with one four-byte character.
std::string gb18030Text() {
  // The four-byte character is \x95 2 \x82 6, that is 95 32 82 36: a digit as second byte marks
  // the long form.
  return repeatTo({
      "\xB1\xBE\xCF\xB5\xCD\xB3\xBB\xE1\xB0\xD1\xCE\xC4\xBC\xFE\xD6\xD0\xB5\xC4\xCE\xC4\xD7\xD6"
      "\xCC\xE1\xC8\xA1\xB3\xF6\xC0\xB4\xA3\xAC\xB7\xD6\xB6\xCE\xBA\xF3\xB7\xA2\xCB\xCD\xB5\xBD"
      "\xD6\xAA\xCA\xB6\xBF\xE2\xA1\xA3\r\n",
      "Version 2.1\xA3\xBA\xCE\xC4\xBC\xFE\xC3\xFB\xB3\xC6\xD3\xEB\xB4\xF3\xD0\xA1\xA3\xA8"
      "12 KB\xA3\xA9\xD2\xD1\xB8\xFC\xD0\xC2\xA3\xAC\xA2\xE3 \xD3\xEB \x95"
      "2\x82"
      "6\xA1\xA3\r\n",
  });
}

// Korean prose in EUC-KR.
std::string eucKRText() {
  return repeatTo({
      "\xC0\xCC \xBD\xC3\xBD\xBA\xC5\xDB\xC0\xBA \xB9\xAE\xBC\xAD\xBF\xA1\xBC\xAD "
      "\xC5\xD8\xBD\xBA\xC6\xAE\xB8\xA6 \xC3\xDF\xC3\xE2\xC7\xCF\xBF\xA9 \xC1\xF6\xBD\xC4 "
      "\xBA\xA3\xC0\xCC\xBD\xBA\xB7\xCE \xBA\xB8\xB3\xC0\xB4\xCF\xB4\xD9.\r\n",
      "\xB9\xF6\xC0\xFC 2.1: \xC6\xC4\xC0\xCF \xC0\xCC\xB8\xA7\xB0\xFA \xC5\xA9\xB1\xE2(12 KB)"
      "\xB0\xA1 "
      "\xB9\xD9\xB2\xEE\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.\r\n",
  });
}

// The caller builds the text before this loop starts, so only decoding and releasing the result
// are timed.
void decodeAll(benchmark::State& state, extract::Encoding encoding, const std::string& text) {
  for (auto _ : state) {
    auto r = extract::decodeEncoding(encoding, text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    // Nothing reads the result, so without this the compiler could drop the work being measured.
    benchmark::DoNotOptimize(r);
  }
  // Counts input bytes, not decoded ones: 10 iterations over 4 MiB report 40 MiB.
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

void BM_Big5(benchmark::State& state) { decodeAll(state, extract::Encoding::Big5, big5Text()); }
BENCHMARK(BM_Big5)->Unit(benchmark::kMillisecond);

void BM_GB18030(benchmark::State& state) { decodeAll(state, extract::Encoding::GB18030, gb18030Text()); }
BENCHMARK(BM_GB18030)->Unit(benchmark::kMillisecond);

void BM_EUCKR(benchmark::State& state) { decodeAll(state, extract::Encoding::EUCKR, eucKRText()); }
BENCHMARK(BM_EUCKR)->Unit(benchmark::kMillisecond);

// Random bytes, which are mostly not text in these encodings: the cost per
// error must stay constant.
void decodeGarbage(benchmark::State& state, extract::Encoding encoding) {
  std::string text(1u << 20, '\0');
  // A fixed seed gives the same bytes on every run, which keeps timings comparable.
  std::uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1664525 + 1013904223;
    // Takes the top byte because the low bits of such a generator repeat quickly; the lowest one
    // simply alternates. The first step leaves x at 87628868, which gives the byte 5.
    c = static_cast<char>(x >> 24);
  }
  decodeAll(state, encoding, text);
}

void BM_ShiftJISGarbage(benchmark::State& state) { decodeGarbage(state, extract::Encoding::ShiftJIS); }
BENCHMARK(BM_ShiftJISGarbage)->Unit(benchmark::kMillisecond);

void BM_Big5Garbage(benchmark::State& state) { decodeGarbage(state, extract::Encoding::Big5); }
BENCHMARK(BM_Big5Garbage)->Unit(benchmark::kMillisecond);

void BM_GB18030Garbage(benchmark::State& state) { decodeGarbage(state, extract::Encoding::GB18030); }
BENCHMARK(BM_GB18030Garbage)->Unit(benchmark::kMillisecond);

// Times decodeWindows1254 directly, without going through decodeEncoding. The sample holds none of
// the six byte values where the two code pages differ in letters, so its characters are the same
// as in BM_Windows1252.
void BM_CodePage1254(benchmark::State& state) {
  const std::string text = windows1252Text();
  for (auto _ : state) benchmark::DoNotOptimize(extract::decodeWindows1254(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodePage1254)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
