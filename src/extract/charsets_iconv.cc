// The Chinese, Korean and Shift_JIS encodings go through the C library's
// converters, whose tables are large and well tested. They stop at the first
// byte they cannot map, so the replacement and resynchronisation that
// browsers apply are done here: one U+FFFD per broken sequence, and an ASCII
// byte that broke a sequence is read again as itself, so markup after a stray
// byte survives.

#include "extract/charsets_internal.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace extract {
namespace {

// An iconv conversion descriptor, closed when its owner goes.
class Converter {
 public:
  static base::Result<Converter> Open(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == kNone)
      return base::Fail(base::ErrnoError(fmt::format("opening a converter from {}", from), errno));
    return Converter(cd);
  }
  Converter(Converter&& other) noexcept : cd_(std::exchange(other.cd_, kNone)) {}
  Converter& operator=(Converter&&) = delete;
  Converter(const Converter&) = delete;
  ~Converter() {
    if (cd_ != kNone) iconv_close(cd_);
  }
  iconv_t get() const { return cd_; }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  explicit Converter(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// How one encoding differs from the C library's converter of the same name,
// and how long a sequence the converter rejected is.
struct Rules {
  const char* iconv_name;
  const char* name;  // for messages
  // A character for a sequence at p (n bytes left) that the converter
  // rejects but browsers map, with the sequence's length put in `len`; 0
  // when there is none.
  char32_t (*patch)(const unsigned char* p, std::size_t n, std::size_t& len);
  // The number of bytes (at least 1) that one rejected sequence starting at
  // p[0] takes up, of the n bytes left.
  std::size_t (*rejected)(const unsigned char* p, std::size_t n);
  // Bytes that the converter maps but that browsers reject wherever they
  // stand, so each gives U+FFFD.
  bool (*stray)(unsigned char b);
};

char32_t noPatch(const unsigned char*, std::size_t, std::size_t&) { return 0; }
bool noStray(unsigned char) { return false; }

// A lead byte followed by a byte of 0x80 or above loses both; followed by an
// ASCII byte it loses only itself.
std::size_t leadAndTrail(bool lead, const unsigned char* p, std::size_t n) {
  return lead && n >= 2 && p[1] >= 0x80 ? 2 : 1;
}

const Rules kGB18030 = {
    "GB18030",
    "gb18030",
    [](const unsigned char* p, std::size_t n, std::size_t& len) -> char32_t {
      len = 1;
      if (p[0] == 0x80) return 0x20AC;
      // Two runs of four-byte forms that the 2022 edition of GB 18030 gave
      // real characters, which the converter does not know yet.
      if (n < 4 || !inRange(p[1], 0x30, 0x39) || !inRange(p[2], 0x81, 0xFE) || !inRange(p[3], 0x30, 0x39))
        return 0;
      const int pointer = (((p[0] - 0x81) * 10 + p[1] - 0x30) * 126 + p[2] - 0x81) * 10 + p[3] - 0x30;
      len = 4;
      if (pointer >= 19057 && pointer <= 19064) return 0x9FB4 + (pointer - 19057);
      if (pointer >= 39076 && pointer <= 39085) return 0xFE10 + (pointer - 39076);
      return 0;
    },
    [](const unsigned char* p, std::size_t n) -> std::size_t {
      if (!inRange(p[0], 0x81, 0xFE)) return 1;
      if (n >= 2 && inRange(p[1], 0x30, 0x39)) {
        // A four-byte form, broken or mapping to nothing, loses only its
        // first byte; the rest is read again. At the end of the text an
        // unfinished one is lost whole.
        if (n >= 4) return 1;
        return n == 2 || inRange(p[2], 0x81, 0xFE) ? n : 1;
      }
      return leadAndTrail(true, p, n);
    },
    noStray,
};

// Pairs of the browsers' Big5 table that the converter (glibc 2.36) rejects:
// the euro sign, control pictures, some duplicates of the original standard
// and HKSCS characters it places elsewhere. Sorted by the pair.
struct Big5Patch {
  std::uint16_t pair;
  char16_t cp;
};
constexpr Big5Patch kBig5Patches[] = {
    {0x8E69, 0x7BB8}, {0x8E6F, 0x7C06}, {0x8E7E, 0x7CCE}, {0x8EAB, 0x7DD2}, {0x8EB4, 0x7E1D},
    {0x8ECD, 0x8005}, {0x8ED0, 0x8028}, {0x8F57, 0x83C1}, {0x8F69, 0x84A8}, {0x8F6E, 0x840F},
    {0x8FCB, 0x89A6}, {0x8FCC, 0x89A9}, {0x8FFE, 0x8D77}, {0x906D, 0x90FD}, {0x907A, 0x92B9},
    {0x90DC, 0x975C}, {0x90F1, 0x97FF}, {0x91BF, 0x9F16}, {0x9244, 0x8503}, {0x92AF, 0x5159},
    {0x92B0, 0x515B}, {0x92B1, 0x515D}, {0x92B2, 0x515E}, {0x92C8, 0x936E}, {0x92D1, 0x7479},
    {0x9447, 0x6D67}, {0x94CA, 0x799B}, {0x95D9, 0x9097}, {0x9644, 0x975D}, {0x96ED, 0x701E},
    {0x96FC, 0x5B28}, {0x9B76, 0x7201}, {0x9B78, 0x77D7}, {0x9B7B, 0x7E87}, {0x9BC6, 0x99D6},
    {0x9BDE, 0x91D4}, {0x9BEC, 0x60DE}, {0x9BF6, 0x6FB6}, {0x9C42, 0x8F36}, {0x9C53, 0x4FBB},
    {0x9C62, 0x71DF}, {0x9C68, 0x9104}, {0x9C6B, 0x9DF0}, {0x9C77, 0x83CF}, {0x9CBC, 0x5C10},
    {0x9CBD, 0x79E3}, {0x9CD0, 0x5A67}, {0x9D57, 0x8F0B}, {0x9D5A, 0x7B51}, {0x9DC4, 0x62D0},
    {0x9EA9, 0x6062}, {0x9EEF, 0x75F9}, {0x9EFD, 0x6C4A}, {0x9F60, 0x9B2E}, {0x9F66, 0x9F17},
    {0x9FCB, 0x50ED}, {0x9FD8, 0x5F0C}, {0xA063, 0x880F}, {0xA077, 0x62CE}, {0xA0D5, 0x7468},
    {0xA0DF, 0x7162}, {0xA0E4, 0x7250}, {0xA15A, 0x2574}, {0xA1C3, 0xFFE3}, {0xA1C5, 0x02CD},
    {0xA1FE, 0xFF0F}, {0xA240, 0xFF3C}, {0xA2CC, 0x5341}, {0xA2CE, 0x5345}, {0xA3C0, 0x2400},
    {0xA3C1, 0x2401}, {0xA3C2, 0x2402}, {0xA3C3, 0x2403}, {0xA3C4, 0x2404}, {0xA3C5, 0x2405},
    {0xA3C6, 0x2406}, {0xA3C7, 0x2407}, {0xA3C8, 0x2408}, {0xA3C9, 0x2409}, {0xA3CA, 0x240A},
    {0xA3CB, 0x240B}, {0xA3CC, 0x240C}, {0xA3CD, 0x240D}, {0xA3CE, 0x240E}, {0xA3CF, 0x240F},
    {0xA3D0, 0x2410}, {0xA3D1, 0x2411}, {0xA3D2, 0x2412}, {0xA3D3, 0x2413}, {0xA3D4, 0x2414},
    {0xA3D5, 0x2415}, {0xA3D6, 0x2416}, {0xA3D7, 0x2417}, {0xA3D8, 0x2418}, {0xA3D9, 0x2419},
    {0xA3DA, 0x241A}, {0xA3DB, 0x241B}, {0xA3DC, 0x241C}, {0xA3DD, 0x241D}, {0xA3DE, 0x241E},
    {0xA3DF, 0x241F}, {0xA3E0, 0x2421}, {0xA3E1, 0x20AC}, {0xC6CF, 0x5EF4}, {0xC6D3, 0x65E0},
    {0xC6D5, 0x7676}, {0xC6D7, 0x96B6}, {0xC6DE, 0x3003}, {0xC6DF, 0x4EDD}, {0xFA5F, 0x5029},
    {0xFA66, 0x507D}, {0xFABD, 0x5305}, {0xFAC5, 0x5344}, {0xFAD5, 0x537F}, {0xFB48, 0x5605},
    {0xFBB8, 0x5A77}, {0xFBF3, 0x5E75}, {0xFBF9, 0x5ED0}, {0xFC4F, 0x5F58}, {0xFC6C, 0x60A4},
    {0xFCB9, 0x6490}, {0xFCE2, 0x6674}, {0xFCF1, 0x675E}, {0xFDB7, 0x6C9C}, {0xFDB8, 0x6E1D},
    {0xFDBB, 0x6E2F}, {0xFDF1, 0x716E}, {0xFE52, 0x732A}, {0xFE6F, 0x745C}, {0xFEAA, 0x74E9},
    {0xFEDD, 0x7809},
};

const Rules kBig5 = {
    "BIG5-HKSCS",
    "Big5",
    [](const unsigned char* p, std::size_t n, std::size_t& len) -> char32_t {
      if (n < 2) return 0;
      const auto pair = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
      const auto* it = std::lower_bound(std::begin(kBig5Patches), std::end(kBig5Patches), pair,
                                        [](const Big5Patch& e, std::uint16_t k) { return e.pair < k; });
      if (it == std::end(kBig5Patches) || it->pair != pair) return 0;
      len = 2;
      return it->cp;
    },
    [](const unsigned char* p, std::size_t n) { return leadAndTrail(inRange(p[0], 0x81, 0xFE), p, n); },
    [](unsigned char b) { return b == 0x80 || b == 0xFF; },
};

// Only ever handed whole JIS X 0212 sequences (8F, then two bytes of A1 to
// FE) by the EUC-JP decoder; its other characters go through Shift_JIS.
const Rules kEUCJP0212 = {
    "EUC-JP", "EUC-JP",
    noPatch,  [](const unsigned char*, std::size_t n) { return std::min<std::size_t>(n, 3); },
    noStray,
};

const Rules kShiftJIS = {
    "CP932",
    "Shift_JIS",
    [](const unsigned char* p, std::size_t, std::size_t& len) -> char32_t {
      len = 1;
      return p[0] == 0x80 ? 0x80 : 0;
    },
    [](const unsigned char* p, std::size_t n) {
      return leadAndTrail(inRange(p[0], 0x81, 0x9F) || inRange(p[0], 0xE0, 0xFC), p, n);
    },
    noStray,
};

const Rules kShiftJISPairs = {
    "CP932",
    "Shift_JIS",
    noPatch,
    [](const unsigned char* p, std::size_t n) -> std::size_t {
      return (inRange(p[0], 0x81, 0x9F) || inRange(p[0], 0xE0, 0xFC)) && n >= 2 ? 2 : 1;
    },
    noStray,
};

const Rules kEUCKR = {
    "CP949",
    "EUC-KR",
    noPatch,
    [](const unsigned char* p, std::size_t n) { return leadAndTrail(inRange(p[0], 0x81, 0xFE), p, n); },
    noStray,
};

const Rules& rulesFor(Converted which) {
  switch (which) {
    case Converted::GB18030:
      return kGB18030;
    case Converted::Big5:
      return kBig5;
    case Converted::ShiftJIS:
      return kShiftJIS;
    case Converted::ShiftJISPairs:
      return kShiftJISPairs;
    case Converted::EUCKR:
      return kEUCKR;
    case Converted::EUCJP0212:
      break;
  }
  return kEUCJP0212;
}

}  // namespace

base::Status appendConverted(Converted which, std::string_view bytes, std::string& out) {
  const Rules* rules = &rulesFor(which);
  auto opened = Converter::Open("UTF-8", rules->iconv_name);
  if (!opened) return base::Fail(base::Wrap(std::move(opened.error()), rules->name));
  auto failed = [&](int err) {
    return base::Fail(base::ErrnoError(fmt::format("decoding {}", rules->name), err));
  };

  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it does not write there
  char* const end = in + bytes.size();
  std::size_t used = out.size();
  out.resize(used + bytes.size() + bytes.size() / 2 + 16);
  const char* last_error = nullptr;
  // The converter maps some bytes that browsers reject wherever they stand;
  // those split the input into runs, each handed to the converter alone.
  char* run_end = in;
  auto nextRun = [&] {
    run_end = in;
    while (run_end < end && !rules->stray(static_cast<unsigned char>(*run_end))) ++run_end;
  };
  nextRun();
  // Writes a character at `used` without shrinking `out`: resizing it down
  // and up again at each error would clear the rest of it every time.
  auto put = [&](char32_t cp) {
    if (out.size() - used < 4) out.resize(out.size() * 2 + 64);
    std::string utf8;
    base::AppendUTF8(utf8, cp);
    out.replace(used, utf8.size(), utf8);
    used += utf8.size();
  };
  // A null input at the very end makes a stateful converter write what it holds.
  bool flushing = false;
  for (;;) {
    if (!flushing && in == run_end && in < end) {
      put(base::kReplacementChar);
      ++in;
      nextRun();
      continue;
    }
    std::size_t in_left = static_cast<std::size_t>(run_end - in);
    char* o = out.data() + used;
    std::size_t o_left = out.size() - used;
    const std::size_t r = flushing ? iconv(opened->get(), nullptr, nullptr, &o, &o_left)
                                   : iconv(opened->get(), &in, &in_left, &o, &o_left);
    const int err = errno;
    used = out.size() - o_left;
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      if (in == end) flushing = true;
      continue;
    }
    if (err == E2BIG) {
      out.resize(out.size() * 2 + 64);
      continue;
    }
    if (flushing || (err != EILSEQ && err != EINVAL)) return failed(err);
    // EINVAL: the run ends inside a sequence, or the converter wanted more
    // bytes before judging a sequence that is already broken; either way the
    // bytes are judged here.
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    std::size_t skip;
    char32_t cp = base::kReplacementChar;
    if (in_left == 0 || (*p < 0x80 && in != last_error)) {
      // Some converters step over the sequence they reject before they
      // report it; ASCII is never part of a rejected sequence there.
      skip = 0;
    } else if (std::size_t len = 0;
               char32_t patched = rules->patch(p, static_cast<std::size_t>(end - in), len)) {
      cp = patched;
      skip = len;
    } else {
      // Judged against all that is left, not only this run: a lead byte
      // followed by a stray byte loses both.
      const auto left = static_cast<std::size_t>(end - in);
      skip = std::min(rules->rejected(p, left), left);
    }
    put(cp);
    last_error = in;
    in += skip;
    if (in > run_end) nextRun();
  }
  out.resize(used);
  return {};
}

}  // namespace extract
