/*
 * Converts bytes in many encodings to UTF-8. decodeLabel resolves a label and calls
 * decodeEncoding, which lets a byte-order mark override the encoding and then calls appendEncoded
 * to choose the decoder. Code pages take a shorter path: codePageFor finds the table and
 * appendSingleByte, shared with the single-byte encodings, applies it. The append functions add to
 * the caller's string and keep what it already held. Tables are indexed by Encoding values, so
 * their order must follow the enum.
 */
#include "extract/charsets/charsets.h"

#include "base/text.h"
#include "extract/charsets/charsets_internal.h"
#include "extract/charsets/charsets_tables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace extract {
namespace {

bool isASCIIWhite(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Encodings between these two bounds are decoded by table, at index `encoding - kFirstSingleByte`:
// Windows1252 has value 21 and IBM866 value 1, so it uses entry 20. Moving an enumerator means
// moving its table too.
constexpr int kFirstSingleByte = static_cast<int>(Encoding::IBM866);
constexpr int kLastSingleByte = static_cast<int>(Encoding::XMacCyrillic);

// Plain char may be signed; byte 0x80 would then compare as negative and pass for ASCII.
const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Sizes the output exactly before filling it: a code page's text can be
// hundreds of MiB, and a guess of three bytes per input byte would triple it.
void appendSingleByte(const char16_t* high, std::string_view bytes, std::string& out) {
  const unsigned char* p = ubytes(bytes);
  const std::size_t n = bytes.size();
  std::size_t extra = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Counts what each byte needs beyond its one input byte. In windows-1252, "a", 0xE9 and 0x80
    // become U+0061, U+00E9 and U+20AC: 3 bytes plus 1 plus 2 gives 6, which is 1 + 2 + 3.
    if (p[i] >= 0x80) extra += high[p[i] - 0x80] < 0x800 ? 1 : 2;
  }
  std::size_t at = out.size();
  out.resize(at + n + extra);
  char* o = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      continue;
    }
    // The returned pointer is the next write position. The writes must add up to the size counted
    // above, as nothing here checks the end.
    o = base::EncodeUTF8(o, high[b - 0x80]);
  }
}

// The standard's UTF-8 decoder: each maximal prefix of a valid sequence that
// cannot be completed gives one U+FFFD, and the byte that broke it is read
// again as the start of what follows.
void appendUTF8Decoded(std::string_view bytes, std::string& out) {
  const unsigned char* p = ubytes(bytes);
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      // A run of ASCII is copied in one piece instead of byte by byte.
      std::size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    int need = 0;
    // Range allowed for the next byte. Only the second byte of a sequence has tighter limits: E0
    // and F0 raise the lower one to refuse overlong forms, ED lowers the upper one to refuse
    // surrogates, and F4 to refuse values above U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so each gives its own U+FFFD.
      base::AppendUTF8(out, base::kReplacementChar);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < need && j < n && p[j] >= lower && p[j] <= upper) {
      // From the third byte on, the full range 0x80 to 0xBF applies again.
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need) {
      out.append(bytes.data() + i, j - i);
    } else {
      base::AppendUTF8(out, base::kReplacementChar);
    }
    // `j` stands behind the accepted bytes. E2 82 41 gives one U+FFFD for the first two, then "A";
    // E0 80 gives two, because 80 is below A0 and is read again as a start. As j is at least i +
    // 1, the loop always advances.
    i = j;
  }
}

void appendUTF16(std::string_view bytes, bool big_endian, std::string& out) {
  const unsigned char* p = ubytes(bytes);
  // Rounds down, so an odd final byte belongs to no unit and is dealt with after the loop.
  const std::size_t units = bytes.size() / 2;
  out.reserve(out.size() + units * 3 / 2 + 3);
  auto unit = [&](std::size_t k) -> char32_t {
    const unsigned char a = p[2 * k], b = p[2 * k + 1];
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (u < 0xD800 || u > 0xDFFF) {
      base::AppendUTF8(out, u);
    } else if (u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      // Joins the ten low bits of each surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // U+1F600.
      base::AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      // The trail unit is used up; without this step it would give a U+FFFD of its own.
      ++k;
    } else {
      // A lead surrogate without its trail loses only itself: the unit after
      // it is read on its own.
      base::AppendUTF8(out, base::kReplacementChar);
    }
  }
  if (bytes.size() % 2 != 0) base::AppendUTF8(out, base::kReplacementChar);
}

void appendUserDefined(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  for (unsigned char b : bytes) {
    // Bytes 0x80 to 0xFF map to U+F780 to U+F7FF in the private use area, so the original byte can
    // be recovered.
    base::AppendUTF8(out, b < 0x80 ? char32_t{b} : 0xF780 + (b - 0x80));
  }
}

// GBK and GB18030 share one decoder. appendEncoded handles the other declared encodings before it
// comes here, so the default case answers only a call with an encoding that does not belong.
base::Status appendMultiByteEncoding(Encoding encoding, std::string_view bytes, std::string& out) {
  switch (encoding) {
    case Encoding::GBK:
    case Encoding::GB18030:
      appendGB18030(bytes, out);
      return {};
    case Encoding::Big5:
      appendBig5(bytes, out);
      return {};
    case Encoding::ShiftJIS:
      appendShiftJIS(bytes, out);
      return {};
    case Encoding::EUCKR:
      appendEUCKR(bytes, out);
      return {};
    case Encoding::EUCJP:
      appendEUCJP(bytes, out);
      return {};
    case Encoding::ISO2022JP:
      appendISO2022JP(bytes, out);
      return {};
    default:
      return base::Fail(base::Errorf("{} is not a multi-byte encoding", encodingName(encoding)));
  }
}

}  // namespace

std::optional<Encoding> encodingForLabel(std::string_view label) {
  std::size_t start = 0, end = label.size();
  while (start < end && isASCIIWhite(label[start])) ++start;
  while (end > start && isASCIIWhite(label[end - 1])) --end;
  label = label.substr(start, end - start);
  // The length check must come before the copy below, whose buffer holds kMaxLabelLength
  // characters and no more.
  if (label.empty() || label.size() > tables::kMaxLabelLength) return std::nullopt;
  char lowered[tables::kMaxLabelLength];
  for (std::size_t i = 0; i < label.size(); ++i) lowered[i] = base::AsciiLower(label[i]);
  const std::string_view key(lowered, label.size());
  const auto* first = std::begin(tables::kLabels);
  const auto* last = std::end(tables::kLabels);
  // The binary search needs kLabels sorted by byte value with labels in lower case; an entry out
  // of order may not be found.
  const auto* it = std::lower_bound(
      first, last, key, [](const tables::LabelEntry& e, std::string_view k) { return e.label < k; });
  // lower_bound gives the first label not less than the key, which may be a different one, so
  // equality is still to be checked.
  if (it == last || it->label != key) return std::nullopt;
  return it->encoding;
}

std::string_view encodingName(Encoding encoding) {
  return tables::kEncodingNames[static_cast<int>(encoding)];
}

base::Result<std::string> decodeEncoding(Encoding encoding, std::string_view bytes) {
  // The mark is removed here because appendEncoded would decode it as text. For example, FF FE 41
  // 00 declared as windows-1252 is read as UTF-16LE and gives "A".
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = Encoding::UTF8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = Encoding::UTF16BE;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = Encoding::UTF16LE;
    bytes.remove_prefix(2);
  }
  std::string out;
  TKB_TRY(appendEncoded(encoding, bytes, out));
  return out;
}

base::Status appendEncoded(Encoding encoding, std::string_view bytes, std::string& out) {
  const int index = static_cast<int>(encoding);
  // Tested before the switch, whose default case would otherwise send single-byte encodings to the
  // multi-byte decoders.
  if (index >= kFirstSingleByte && index <= kLastSingleByte) {
    appendSingleByte(tables::kSingleByte[index - kFirstSingleByte], bytes, out);
    return {};
  }
  switch (encoding) {
    case Encoding::UTF8:
      appendUTF8Decoded(bytes, out);
      break;
    case Encoding::UTF16BE:
    case Encoding::UTF16LE:
      appendUTF16(bytes, encoding == Encoding::UTF16BE, out);
      break;
    case Encoding::Replacement:
      // Stands for encodings whose decoding is unsafe (ISO-2022-KR and
      // others): their text must not come through as if it were ASCII.
      if (!bytes.empty()) base::AppendUTF8(out, base::kReplacementChar);
      break;
    case Encoding::XUserDefined:
      appendUserDefined(bytes, out);
      break;
    default:
      return appendMultiByteEncoding(encoding, bytes, out);
  }
  return {};
}

// The label is resolved first, so an unknown one fails even if the bytes begin with a byte-order
// mark; with a known one, the mark still wins.
base::Result<std::string> decodeLabel(std::string_view label, std::string_view bytes) {
  const std::optional<Encoding> encoding = encodingForLabel(label);
  if (!encoding) {
    return base::Fail(base::MakeError(fmt::format("unknown character set {}", base::Quote(label)),
                                      base::Code::Unsupported));
  }
  return decodeEncoding(*encoding, bytes);
}

std::string decodeUTF16(std::string_view bytes, bool big_endian) {
  std::string out;
  appendUTF16(bytes, big_endian, out);
  return out;
}

// The tables are built on the first call and kept until the program ends, so the returned pointer
// stays valid and callers don't free it. The language runs the initialisation of each static once,
// even when threads call at the same time.
const CodePage* codePageFor(int number) {
  constexpr int kFirstWindows = 1250, kLastWindows = 1258;
  constexpr int kWindowsCount = kLastWindows - kFirstWindows + 1;
  static_assert(static_cast<int>(Encoding::Windows1258) - static_cast<int>(Encoding::Windows1250) ==
                kWindowsCount - 1);
  // Microsoft left some bytes from 0x80 to 0x9F without a character; the
  // standard passes them through as the C1 control of the same value.
  static const auto windows = [] {
    std::array<std::array<char16_t, 128>, kWindowsCount> derived{};
    for (int i = 0; i < kWindowsCount; ++i) {
      const int encoding = static_cast<int>(Encoding::Windows1250) + i;
      const char16_t* from = tables::kSingleByte[encoding - kFirstSingleByte];
      for (int b = 0; b < 128; ++b) {
        // In 1252, byte 0x81 (b = 1) maps to U+0081, equal to 0x80 + b, and becomes U+FFFD; byte
        // 0x80 maps to U+20AC and stays.
        derived[i][b] = b < 0x20 && from[b] == 0x80 + b ? char16_t{0xFFFD} : from[b];
      }
    }
    return derived;
  }();
  // Must come after `windows`, because its entries point into that array.
  static const auto pages = [] {
    std::array<CodePage, tables::kIBMCodePageCount + kWindowsCount> all{};
    for (int i = 0; i < tables::kIBMCodePageCount; ++i) {
      all[i] = CodePage{tables::kIBMCodePageNumbers[i], tables::kIBMCodePages[i]};
    }
    for (int i = 0; i < kWindowsCount; ++i) {
      all[tables::kIBMCodePageCount + i] = CodePage{kFirstWindows + i, windows[i].data()};
    }
    return all;
  }();
  for (const CodePage& page : pages) {
    if (page.number == number) return &page;
  }
  return nullptr;
}

void appendCodePage(const CodePage& page, std::string_view bytes, std::string& out) {
  appendSingleByte(page.high, bytes, out);
}

std::string decodeCodePage(const CodePage& page, std::string_view bytes) {
  std::string out;
  appendSingleByte(page.high, bytes, out);
  return out;
}

// The dereference relies on 1254 lying within the Windows range that codePageFor fills, so the
// result is not null.
std::string decodeWindows1254(std::string_view bytes) { return decodeCodePage(*codePageFor(1254), bytes); }

}  // namespace extract
