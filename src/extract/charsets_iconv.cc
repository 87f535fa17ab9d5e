// The Korean and Shift_JIS encodings go through the C library's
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
};

char32_t noPatch(const unsigned char*, std::size_t, std::size_t&) { return 0; }

// A lead byte followed by a byte of 0x80 or above loses both; followed by an
// ASCII byte it loses only itself.
std::size_t leadAndTrail(bool lead, const unsigned char* p, std::size_t n) {
  return lead && n >= 2 && p[1] >= 0x80 ? 2 : 1;
}

// Only ever handed whole JIS X 0212 sequences (8F, then two bytes of A1 to
// FE) by the EUC-JP decoder; its other characters go through Shift_JIS.
const Rules kEUCJP0212 = {
    "EUC-JP",
    "EUC-JP",
    noPatch,
    [](const unsigned char*, std::size_t n) { return std::min<std::size_t>(n, 3); },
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
};

const Rules kShiftJISPairs = {
    "CP932",
    "Shift_JIS",
    noPatch,
    [](const unsigned char* p, std::size_t n) -> std::size_t {
      return (inRange(p[0], 0x81, 0x9F) || inRange(p[0], 0xE0, 0xFC)) && n >= 2 ? 2 : 1;
    },
};

const Rules kEUCKR = {
    "CP949",
    "EUC-KR",
    noPatch,
    [](const unsigned char* p, std::size_t n) { return leadAndTrail(inRange(p[0], 0x81, 0xFE), p, n); },
};

const Rules& rulesFor(Converted which) {
  switch (which) {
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
    std::size_t in_left = static_cast<std::size_t>(end - in);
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
    // EINVAL: the text ends inside a sequence, or the converter wanted more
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
      skip = std::min(rules->rejected(p, in_left), in_left);
    }
    put(cp);
    last_error = in;
    in += skip;
  }
  out.resize(used);
  return {};
}

}  // namespace extract
