// The double-byte and four-byte decoders over their whole space. Every
// pointer of the standard's indexes, turned into its byte sequence and
// decoded alone, must give the index's code point, or for a pointer the index
// leaves out, the error the standard's decoder gives. The index files are
// read when this machine has them, which names each pointer that differs;
// without them the decoded pointers are checked against digests that the
// generator took of the same files. Then every input of two bytes outside
// the pairs must break where the standard's decoders break it.

#include "extract/charsets/charsets.h"
#include "extract/charsets/charsets_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace extract {
namespace {

const std::filesystem::path kIndexDir = "/work/shared/data/whatwg-encoding";

constexpr char32_t kReplacement = 0xFFFD;

using Index = std::map<std::uint32_t, char32_t>;

// pointer -> code point as the file lists them; nullopt when there is no file.
std::optional<Index> readIndex(std::string_view name) {
  std::ifstream in(kIndexDir / fmt::format("index-{}.txt", name));
  if (!in) return std::nullopt;
  Index index;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint32_t pointer = 0;
    std::string cp;
    fields >> pointer >> cp;
    index[pointer] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
  }
  return index;
}

// The standard's "index gb18030 ranges code point".
std::optional<char32_t> rangesCodePoint(const Index& ranges, std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer == 7457) return 0xE7C7;
  const auto it = std::prev(ranges.upper_bound(pointer));
  return static_cast<char32_t>(it->second + (pointer - it->first));
}

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The first code point of valid UTF-8 `s`, which must not be empty.
char32_t firstCodePoint(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int i = 1; i < len && i < static_cast<int>(s.size()); ++i) cp = cp << 6 | (s[i] & 0x3F);
  return cp;
}

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02X}", c);
  return out;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The trail byte of a pair whose trails run from `low` and skip the bytes
// between 0x7E and `high_start`.
int trail(std::uint32_t t, int low, int high_start) {
  const auto first_run = static_cast<std::uint32_t>(0x7F - low);
  return t < first_run ? static_cast<int>(low + t) : static_cast<int>(high_start + t - first_run);
}

struct IndexCheck {
  std::string_view index;  // the file's name between "index-" and ".txt"
  Encoding encoding;
  std::uint32_t pointers;  // how many pointers its byte sequences reach
  std::string (*sequence)(std::uint32_t pointer);
  // Whether an unmapped sequence ending in an ASCII byte gives that byte back.
  bool rereads_ascii;
  // What the decoder's own rules give for a pointer they handle before the
  // index is looked at.
  std::optional<std::u32string> (*special)(std::uint32_t pointer);
};

std::optional<std::u32string> noSpecial(std::uint32_t) { return std::nullopt; }

const IndexCheck kChecks[] = {
    {"big5", Encoding::Big5, 126 * 157,
     [](std::uint32_t p) {
       return bytes({static_cast<int>(0x81 + p / 157), trail(p % 157, 0x40, 0xA1)});
     },
     true,
     [](std::uint32_t p) -> std::optional<std::u32string> {
       switch (p) {
         case 1133:
           return U"\u00CA\u0304";
         case 1135:
           return U"\u00CA\u030C";
         case 1164:
           return U"\u00EA\u0304";
         case 1166:
           return U"\u00EA\u030C";
       }
       return std::nullopt;
     }},
    {"euc-kr", Encoding::EUCKR, 126 * 190,
     [](std::uint32_t p) {
       return bytes({static_cast<int>(0x81 + p / 190), static_cast<int>(0x41 + p % 190)});
     },
     true, noSpecial},
    {"gb18030", Encoding::GB18030, 126 * 190,
     [](std::uint32_t p) {
       return bytes({static_cast<int>(0x81 + p / 190), trail(p % 190, 0x40, 0x80)});
     },
     true, noSpecial},
    {"gb18030-ranges", Encoding::GB18030, 126 * 10 * 126 * 10,
     [](std::uint32_t p) {
       return bytes({static_cast<int>(0x81 + p / 12600), static_cast<int>(0x30 + p / 1260 % 10),
                     static_cast<int>(0x81 + p / 10 % 126), static_cast<int>(0x30 + p % 10)});
     },
     false, noSpecial},
    {"jis0208", Encoding::ShiftJIS, 60 * 188,
     [](std::uint32_t p) {
       const auto lead = static_cast<int>(p / 188);
       return bytes({lead + (lead < 0x1F ? 0x81 : 0xC1), trail(p % 188, 0x40, 0x80)});
     },
     true,
     [](std::uint32_t p) -> std::optional<std::u32string> {
       // Shift_JIS puts the user-defined area here.
       if (p >= 8836 && p <= 10715) return std::u32string(1, static_cast<char32_t>(0xE000 + p - 8836));
       return std::nullopt;
     }},
    {"jis0208", Encoding::EUCJP, 94 * 94,
     [](std::uint32_t p) {
       return bytes({static_cast<int>(0xA1 + p / 94), static_cast<int>(0xA1 + p % 94)});
     },
     true, noSpecial},
    {"jis0208", Encoding::ISO2022JP, 94 * 94,
     [](std::uint32_t p) {
       return "\x1B$B" + bytes({static_cast<int>(0x21 + p / 94), static_cast<int>(0x21 + p % 94)});
     },
     false, noSpecial},
    {"jis0212", Encoding::EUCJP, 94 * 94,
     [](std::uint32_t p) {
       return bytes({0x8F, static_cast<int>(0xA1 + p / 94), static_cast<int>(0xA1 + p % 94)});
     },
     true, noSpecial},
};

std::uint64_t indexDigest(std::string_view name) {
  for (const tables::IndexDigest& d : tables::kIndexDigests) {
    if (d.index == name) return d.fnv1a;
  }
  ADD_FAILURE() << "no digest of index-" << name;
  return 0;
}

class Digest {
 public:
  void add(std::uint32_t pointer, char32_t cp) {
    for (std::uint32_t v : {pointer, static_cast<std::uint32_t>(cp)}) {
      for (int k = 0; k < 4; ++k) h_ = (h_ ^ ((v >> (8 * k)) & 0xFF)) * 0x100000001B3;
    }
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325;
};

TEST(CharsetsIndexTest, EveryPointerDecodesAsTheIndexSays) {
  const std::string replacement = utf8(U"\uFFFD");
  // What the first encoding read by an index decoded for each pointer, for
  // the other encodings by the same index to agree with; 0 for an error.
  std::map<std::string_view, std::map<std::uint32_t, char32_t>> first_decoded;
  bool have_files = true;
  for (const IndexCheck& check : kChecks) {
    SCOPED_TRACE(fmt::format("{} by index-{}", encodingName(check.encoding), check.index));
    const std::optional<Index> index = readIndex(check.index);
    have_files = have_files && index;
    const bool ranges = check.index == "gb18030-ranges";
    const bool first = !first_decoded.contains(check.index);
    auto& decoded = first_decoded[check.index];
    Digest digest;
    int wrong = 0;
    auto fail = [&](std::uint32_t p, std::string_view in, std::string_view got, std::string_view want) {
      if (++wrong <= 20) {
        ADD_FAILURE() << "pointer " << p << " (" << hex(in) << "): got " << hex(got) << ", want "
                      << hex(want);
      }
    };
    for (std::uint32_t p = 0; p < check.pointers; ++p) {
      const std::string in = check.sequence(p);
      auto r = decodeEncoding(check.encoding, in);
      ASSERT_TRUE(r) << r.error().message;
      const std::string& got = *r;
      if (auto special = check.special(p)) {
        if (got != utf8(*special)) fail(p, in, got, utf8(*special));
        continue;
      }
      std::string error = replacement;
      if (check.rereads_ascii && static_cast<unsigned char>(in.back()) < 0x80) error += in.back();
      char32_t cp = 0;
      if (got.starts_with(replacement)) {
        if (got != error) fail(p, in, got, error);
      } else {
        cp = firstCodePoint(got);
        if (got != utf8(std::u32string(1, cp))) fail(p, in, got, utf8(std::u32string(1, cp)));
        digest.add(p, cp);
      }
      if (first) {
        decoded[p] = cp;
      } else if (decoded[p] != cp) {
        fail(p, in, got, decoded[p] ? utf8(std::u32string(1, decoded[p])) : error);
      }
      if (!index) continue;
      std::optional<char32_t> want;
      if (ranges) {
        want = rangesCodePoint(*index, p);
      } else if (auto it = index->find(p); it != index->end()) {
        want = it->second;
      }
      const std::string want_utf8 = want ? utf8(std::u32string(1, *want)) : error;
      if (got != want_utf8) fail(p, in, got, want_utf8);
    }
    EXPECT_EQ(wrong, 0);
    // Later encodings by the same index reach only part of it; they agree
    // with the first instead.
    if (first) {
      EXPECT_EQ(digest.value(), indexDigest(check.index)) << "the decoded pointers differ from the index";
    }
  }
  if (!have_files) std::cout << "no index files at " << kIndexDir << ": checked against digests only\n";
}

bool in(int b, int lo, int hi) { return b >= lo && b <= hi; }

// What a byte after a lead byte does to the sequence.
enum class Next {
  Breaks,  // it ends the sequence in an error
  Pair,    // it completes a pair, which the index test above covers
  Longer,  // the sequence goes on, so at the end of the text it is unfinished
};

struct TwoByteRules {
  Encoding encoding;
  bool (*lead)(int b);
  Next (*next)(int lead, int b);
};

const TwoByteRules kTwoByteRules[] = {
    {Encoding::Big5, [](int b) { return in(b, 0x81, 0xFE); },
     [](int, int b) { return in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE) ? Next::Pair : Next::Breaks; }},
    {Encoding::EUCKR, [](int b) { return in(b, 0x81, 0xFE); },
     [](int, int b) { return in(b, 0x41, 0xFE) ? Next::Pair : Next::Breaks; }},
    {Encoding::GB18030, [](int b) { return in(b, 0x81, 0xFE); },
     [](int, int b) {
       if (in(b, 0x30, 0x39)) return Next::Longer;
       return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE) ? Next::Pair : Next::Breaks;
     }},
    {Encoding::GBK, [](int b) { return in(b, 0x81, 0xFE); },
     [](int, int b) {
       if (in(b, 0x30, 0x39)) return Next::Longer;
       return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE) ? Next::Pair : Next::Breaks;
     }},
    {Encoding::ShiftJIS, [](int b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); },
     [](int, int b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC) ? Next::Pair : Next::Breaks; }},
    {Encoding::EUCJP, [](int b) { return b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE); },
     [](int lead, int b) {
       if (lead == 0x8E) return in(b, 0xA1, 0xDF) ? Next::Pair : Next::Breaks;
       if (lead == 0x8F) return in(b, 0xA1, 0xFE) ? Next::Longer : Next::Breaks;
       return in(b, 0xA1, 0xFE) ? Next::Pair : Next::Breaks;
     }},
};

// Every input of two bytes outside the pairs: a byte that starts no sequence
// decodes on its own; a lead byte that the next byte breaks off gives one
// U+FFFD, and an ASCII byte that broke it is read again.
TEST(CharsetsIndexTest, EveryTwoByteInputSplitsAsTheStandardSays) {
  for (const TwoByteRules& rules : kTwoByteRules) {
    SCOPED_TRACE(encodingName(rules.encoding));
    auto decode = [&](std::string_view in) {
      auto r = decodeEncoding(rules.encoding, in);
      EXPECT_TRUE(r) << r.error().message;
      return r ? *r : std::string();
    };
    const std::string replacement = utf8(U"\uFFFD");
    int wrong = 0;
    for (int b1 = 0; b1 < 256; ++b1) {
      const std::string alone = decode(bytes({b1}));
      if (rules.lead(b1)) {
        EXPECT_EQ(alone, replacement) << hex(bytes({b1}));
      }
      for (int b2 = 0; b2 < 256; ++b2) {
        std::string want;
        if (!rules.lead(b1)) {
          want = alone + decode(bytes({b2}));
        } else {
          const Next next = rules.next(b1, b2);
          if (next == Next::Pair) continue;
          want = replacement;
          if (next == Next::Breaks && b2 < 0x80) want += static_cast<char>(b2);
        }
        const std::string in = bytes({b1, b2});
        if (in == "\xFE\xFF" || in == "\xFF\xFE") continue;  // byte-order marks
        const std::string got = decode(in);
        if (got != want && ++wrong <= 20) {
          ADD_FAILURE() << hex(in) << ": got " << hex(got) << ", want " << hex(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace extract
