// RTF documents read by one forward scan of the raw bytes: a stack of group
// states says what is dropped and which font is current, 8-bit text goes
// through the code page of that font's character set (or the document's ANSI
// code page), Unicode escapes drop their fallback characters, and
// paragraphs, line breaks and table cells go out through the text builder.

#include "base/text.h"
#include "extract/builder.h"
#include "extract/charsets/charsets.h"
#include "base/utf8.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace extract {
namespace {

// What a control word does. Words not in kWords do nothing.
enum class Word : std::uint8_t {
  None,
  Skip,  // a destination that holds no body text
  Par,
  Line,
  Cell,
  Tab,
  Quote,
  DoubleQuote,
  Bullet,
  EmDash,
  EnDash,
  AnsiCodePage,
  Font,
  FontCharset,
  DefaultFont,
  FontTable,
  UnicodeSkip,
  Unicode,
  Binary,
};

struct WordEntry {
  std::string_view name;
  Word word;
};

// Sorted by name for a binary search; words compare exactly, with case.
constexpr auto kWords = std::to_array<WordEntry>({
    {"ansicpg", Word::AnsiCodePage},
    {"bin", Word::Binary},
    {"bkmkend", Word::Skip},
    {"bkmkstart", Word::Skip},
    {"blipuid", Word::Skip},
    {"bullet", Word::Bullet},
    {"cell", Word::Cell},
    {"colorschememapping", Word::Skip},
    {"colortbl", Word::Skip},
    {"datafield", Word::Skip},
    {"datastore", Word::Skip},
    {"deff", Word::DefaultFont},
    {"emdash", Word::EmDash},
    {"endash", Word::EnDash},
    {"f", Word::Font},
    {"fcharset", Word::FontCharset},
    {"filetbl", Word::Skip},
    {"fldinst", Word::Skip},
    {"fonttbl", Word::FontTable},
    {"footer", Word::Skip},
    {"footerf", Word::Skip},
    {"footerl", Word::Skip},
    {"footerr", Word::Skip},
    {"generator", Word::Skip},
    {"header", Word::Skip},
    {"headerf", Word::Skip},
    {"headerl", Word::Skip},
    {"headerr", Word::Skip},
    {"info", Word::Skip},
    {"latentstyles", Word::Skip},
    {"ldblquote", Word::DoubleQuote},
    {"line", Word::Line},
    {"listoverridetable", Word::Skip},
    {"listtable", Word::Skip},
    {"lquote", Word::Quote},
    {"nonshppict", Word::Skip},
    {"object", Word::Skip},
    {"page", Word::Par},
    {"par", Word::Par},
    {"pgdsctbl", Word::Skip},
    {"pict", Word::Skip},
    {"rdblquote", Word::DoubleQuote},
    {"revtbl", Word::Skip},
    {"row", Word::Line},
    {"rquote", Word::Quote},
    {"rsidtbl", Word::Skip},
    {"sect", Word::Par},
    {"shppict", Word::Skip},
    {"stylesheet", Word::Skip},
    {"tab", Word::Tab},
    {"themedata", Word::Skip},
    {"u", Word::Unicode},
    {"uc", Word::UnicodeSkip},
    {"xmlnstbl", Word::Skip},
});
static_assert(std::ranges::is_sorted(kWords, {}, &WordEntry::name));
// The font table is skipped as well, after it is marked as the font table.
static_assert(std::ranges::count(kWords, Word::Skip, &WordEntry::word) == 32);

Word lookupWord(std::string_view name) {
  const auto it = std::ranges::lower_bound(kWords, name, {}, &WordEntry::name);
  return it != kWords.end() && it->name == name ? it->word : Word::None;
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of text copied as it is: braces, backslashes, line
// ends (dropped) and 8-bit bytes (decoded through the code page).
constexpr auto kEndsText = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'{', '}', '\\', '\r', '\n'}) t[c] = true;
  for (int c = 0x80; c < 256; ++c) t[c] = true;
  return t;
}();

// Inside a skipped group only the group structure and control words matter.
constexpr auto kEndsSkipped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'{', '}', '\\'}) t[c] = true;
  return t;
}();

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parameter's text read as a decimal integer; 0 when it does not parse
// (a lone "-") or does not fit in 64 bits.
std::int64_t parseParameter(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// How 8-bit text in one code page is decoded: through a single-byte table,
// or, for the East Asian code pages, through the double-byte decoder whose
// lead bytes say that the next byte belongs to the same character.
struct Decoder {
  const CodePage* single = nullptr;
  Encoding multi = Encoding::Windows1252;  // when `single` is null

  bool operator==(const Decoder&) const = default;
  bool doubleByte() const { return single == nullptr && multi != Encoding::Windows874; }
  bool isLead(unsigned char b) const {
    if (multi == Encoding::ShiftJIS) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return b >= 0x81 && b <= 0xFE;  // GBK, Big5, Unified Hangul Code
  }
};

// The decoder for a Windows code page number as `ansicpg` declares it, or
// nullopt for a number read here with none of its own.
std::optional<Decoder> decoderFor(std::int64_t number) {
  switch (number) {
    case 874:
      return Decoder{.multi = Encoding::Windows874};
    case 932:
      return Decoder{.multi = Encoding::ShiftJIS};
    case 936:
      return Decoder{.multi = Encoding::GBK};
    case 949:  // a superset of EUC-KR, which is how the decoder reads it
      return Decoder{.multi = Encoding::EUCKR};
    case 950:
      return Decoder{.multi = Encoding::Big5};
    default:
      break;
  }
  if (number < 0 || number > 0xFFFF) return std::nullopt;
  const CodePage* page = codePageFor(static_cast<int>(number));
  if (page == nullptr) return std::nullopt;
  return Decoder{.single = page};
}

Decoder documentDecoder(std::int64_t number) {
  return decoderFor(number).value_or(Decoder{.single = codePageFor(1252)});
}

// The code page of a font's character set (`fcharset`), or 0 for the sets
// whose text is in the document's own code page: ANSI (0), default (1),
// symbol and OEM sets, and Johab (130), which no decoder here reads, so its
// text comes out as it did before fonts were looked at.
int charsetCodePage(std::int64_t charset) {
  switch (charset) {
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    default:
      return 0;
  }
}

constexpr std::int32_t kNoFont = -1;
// Fonts whose character set is remembered; a real font table has a few
// hundred at most, and a hostile one must not grow the map without bound.
constexpr std::size_t kMaxFonts = 1 << 16;

std::int32_t fontNumber(std::int64_t parameter) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(parameter, 0, INT32_MAX));
}

struct State {
  bool skip = false;
  bool font_table = false;  // the group is the font table or inside it
  // Fallback characters after a Unicode escape. 32 bits drop more bytes than
  // any document read here holds, and keep a run of the stack at 16 bytes.
  std::int32_t uc = 1;
  // The current font, or in the font table the font being described.
  std::int32_t font = kNoFont;
  bool operator==(const State&) const = default;
};

// The group stack, kept as runs of equal states: an opening brace copies the
// top, so a deep nest of groups that change nothing costs one entry, and
// hostile input of a million braces needs no more memory than one. Groups
// that each change the state cost 16 bytes for every 5 or more of input.
class GroupStack {
 public:
  const State& top() const { return runs_.back().state; }
  void push() {
    if (runs_.back().count == kMaxCount) {
      runs_.push_back({top(), 1});
    } else {
      ++runs_.back().count;
    }
    ++depth_;
  }
  // The base state is never popped: a surplus closing brace is ignored.
  void pop() {
    if (depth_ == 1) return;
    --depth_;
    if (--runs_.back().count == 0) runs_.pop_back();
  }
  void set(const State& s) {
    if (s == top()) return;
    if (runs_.back().count > 1) {
      --runs_.back().count;
      runs_.push_back({s, 1});
    } else {
      runs_.back().state = s;
    }
  }

 private:
  static constexpr std::uint32_t kMaxCount = UINT32_MAX;
  struct Run {
    State state;
    std::uint32_t count;
  };
  std::vector<Run> runs_{Run{State{}, 1}};
  std::size_t depth_ = 1;
};

class Scanner {
 public:
  explicit Scanner(std::string_view data) : data_(data), document_(documentDecoder(1252)) {}

  base::Status run(const base::Context& ctx);
  std::string finish();

 private:
  void escape();
  void controlWord();
  void unicode(std::int64_t parameter);
  // Decodes the pending 8-bit bytes with the current code page.
  void flush();
  // The decoder for the current font's 8-bit text.
  const Decoder& decoder();
  // Adds one 8-bit byte (or the ASCII trail byte of a double-byte character)
  // to the pending bytes.
  void addPending(unsigned char b) {
    pending_.push_back(static_cast<char>(b));
    const Decoder& d = decoder();
    if (!d.doubleByte()) return;
    lead_open_ = !lead_open_ && d.isLead(b);
  }
  // Whether the pending bytes end in a lead byte that still waits for its
  // trail: then an ASCII byte, written as it is or escaped, completes it.
  bool leadOpen() const { return lead_open_; }
  void setFont(std::int32_t font) {
    State s = groups_.top();
    s.font = font;
    groups_.set(s);
  }
  void append(std::string_view s) {
    flush();
    b_.raw(s);
  }
  void appendCodePoint(char32_t cp) {
    utf8_.clear();
    base::AppendUTF8(utf8_, cp);
    append(utf8_);
  }
  bool skipped() const { return groups_.top().skip; }
  void setSkip() {
    State s = groups_.top();
    s.skip = true;
    groups_.set(s);
  }

  std::string_view data_;
  std::size_t i_ = 0;
  GroupStack groups_;
  Decoder document_;  // the document's ANSI code page
  std::int32_t default_font_ = kNoFont;
  // Code pages of the fonts whose character set has one of its own.
  std::unordered_map<std::int32_t, int> font_pages_;
  // decoder()'s last answer and what it was for.
  std::int32_t cached_font_ = kNoFont;
  std::uint64_t cached_generation_ = 0;
  std::uint64_t generation_ = 1;  // grows whenever a font or code page changes
  Decoder cached_;
  bool lead_open_ = false;
  std::string pending_;
  std::string decoded_;
  std::string utf8_;
  std::int64_t fallback_ = 0;  // characters still to drop after a \u escape
  char32_t high_ = 0;          // pending high surrogate
  out b_;
};

base::Status Scanner::run(const base::Context& ctx) {
  CancelCheck check(ctx);
  const std::size_t n = data_.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data_[k]); };
  while (i_ < n) {
    TKB_TRY(check());
    const unsigned char c = at(i_);
    switch (c) {
      case '\r':
      case '\n':
        ++i_;
        continue;
      case '{':
        flush();
        groups_.push();
        ++i_;
        continue;
      case '}':
        flush();
        groups_.pop();
        ++i_;
        continue;
      case '\\':
        escape();
        continue;
      default:
        break;
    }
    if (skipped()) {
      ++i_;
      while (i_ < n && !kEndsSkipped[at(i_)]) ++i_;
      continue;
    }
    if (fallback_ > 0) {
      --fallback_;
      ++i_;
      continue;
    }
    std::size_t end = i_ + 1;
    if (c >= 0x80) {
      addPending(c);
      while (end < n && at(end) >= 0x80) addPending(at(end++));
    } else if (leadOpen()) {
      addPending(c);
    } else {
      while (end < n && !kEndsText[at(end)]) ++end;
      append(data_.substr(i_, end - i_));
    }
    i_ = end;
  }
  return {};
}

void Scanner::escape() {
  const std::size_t n = data_.size();
  if (i_ + 1 >= n) {  // a backslash at the very end
    i_ = n;
    return;
  }
  const auto c = static_cast<unsigned char>(data_[i_ + 1]);
  if (isLetter(c)) {
    controlWord();
    return;
  }
  if (c == '\'' && n - i_ >= 4) {
    const int hi = hexValue(static_cast<unsigned char>(data_[i_ + 2]));
    const int lo = hexValue(static_cast<unsigned char>(data_[i_ + 3]));
    i_ += 4;
    if (hi < 0 || lo < 0 || skipped()) return;
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    addPending(static_cast<unsigned char>(hi << 4 | lo));
    return;
  }
  i_ += 2;
  switch (c) {
    case '\r':
    case '\n':
      if (!skipped()) {
        flush();
        b_.para();
      }
      break;
    case '*':
      setSkip();
      break;
    case '\\':
    case '{':
    case '}':
      if (skipped()) break;
      // Double-byte code pages have these among their trail bytes.
      if (leadOpen()) {
        addPending(c);
      } else {
        append(std::string_view(&data_[i_ - 1], 1));
      }
      break;
    case '~':
      if (!skipped()) append(" ");
      break;
    default:  // other symbols (optional hyphen, non-breaking hyphen, ...) vanish
      break;
  }
}

void Scanner::controlWord() {
  const std::size_t n = data_.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data_[k]); };
  std::size_t end = i_ + 1;
  while (end < n && isLetter(at(end))) ++end;
  const std::string_view name = data_.substr(i_ + 1, end - i_ - 1);
  std::int64_t parameter = 0;
  if (end < n && (at(end) == '-' || isDigit(at(end)))) {
    const std::size_t from = end++;
    while (end < n && isDigit(at(end))) ++end;
    parameter = parseParameter(data_.substr(from, end - from));
  }
  if (end < n && at(end) == ' ') ++end;
  i_ = end;
  flush();

  const Word word = lookupWord(name);
  switch (word) {
    case Word::None:
      return;
    case Word::Skip:
      setSkip();
      return;
    case Word::AnsiCodePage:
      document_ = documentDecoder(parameter);
      ++generation_;
      return;
    case Word::FontTable: {
      State s = groups_.top();
      s.skip = true;
      s.font_table = true;
      groups_.set(s);
      return;
    }
    case Word::Font:
      setFont(fontNumber(parameter));
      return;
    case Word::DefaultFont:
      default_font_ = fontNumber(parameter);
      ++generation_;
      return;
    case Word::FontCharset: {
      const State& s = groups_.top();
      if (!s.font_table || s.font == kNoFont) return;
      const int page = charsetCodePage(parameter);
      if (page == 0) {
        font_pages_.erase(s.font);
      } else if (font_pages_.size() < kMaxFonts || font_pages_.contains(s.font)) {
        font_pages_[s.font] = page;
      }
      ++generation_;
      return;
    }
    case Word::UnicodeSkip: {
      State s = groups_.top();
      s.uc = static_cast<std::int32_t>(std::clamp<std::int64_t>(parameter, INT32_MIN, INT32_MAX));
      groups_.set(s);
      return;
    }
    case Word::Binary:
      // The count announces raw bytes that are data, not RTF: scanning them
      // would let a stray brace or backslash in a picture end its group and
      // leak binary into the text. A count past the end stops at the end.
      if (parameter > 0) i_ += static_cast<std::size_t>(std::min<std::uint64_t>(parameter, n - i_));
      return;
    default:
      break;
  }
  if (skipped()) return;
  switch (word) {
    case Word::Par:
      b_.para();
      break;
    case Word::Line:
      b_.newline();
      break;
    case Word::Cell:
      b_.tab();
      break;
    case Word::Tab:
      b_.raw("\t");
      break;
    case Word::Quote:
      b_.raw("'");
      break;
    case Word::DoubleQuote:
      b_.raw("\"");
      break;
    case Word::Bullet:
      b_.raw("\u2022");
      break;
    case Word::EmDash:
      b_.raw("\u2014");
      break;
    case Word::EnDash:
      b_.raw("\u2013");
      break;
    case Word::Unicode:
      unicode(parameter);
      break;
    default:
      break;
  }
}

void Scanner::unicode(std::int64_t parameter) {
  // The parameter is a signed 16-bit value in practice: -3913 stands for
  // U+F0B7. Wider values wrap to 32 bits first.
  std::int32_t v = static_cast<std::int32_t>(parameter);
  if (v < 0) v += 65536;
  if (v >= 0xD800 && v <= 0xDBFF) {
    high_ = static_cast<char32_t>(v);
  } else if (v >= 0xDC00 && v <= 0xDFFF) {
    if (high_ >= 0xD800 && high_ <= 0xDBFF) {
      appendCodePoint(0x10000 + ((high_ - 0xD800) << 10 | static_cast<char32_t>(v - 0xDC00)));
    } else {
      appendCodePoint(base::kReplacementChar);
    }
    high_ = 0;
  } else {
    appendCodePoint(v >= 0 && v <= 0x10FFFF ? static_cast<char32_t>(v) : base::kReplacementChar);
  }
  fallback_ = groups_.top().uc;
}

const Decoder& Scanner::decoder() {
  std::int32_t font = groups_.top().font;
  if (font == kNoFont) font = default_font_;
  if (font == cached_font_ && cached_generation_ == generation_) return cached_;
  cached_font_ = font;
  cached_generation_ = generation_;
  cached_ = document_;
  if (const auto it = font_pages_.find(font); it != font_pages_.end()) {
    if (auto d = decoderFor(it->second)) cached_ = *d;
  }
  return cached_;
}

void Scanner::flush() {
  lead_open_ = false;
  if (pending_.empty()) return;
  decoded_.clear();
  const Decoder& d = decoder();
  if (d.single != nullptr) {
    appendCodePage(*d.single, pending_, decoded_);
  } else {
    // Fails only for an encoding that is not multi-byte, which decoderFor
    // never gives; the bytes then stay out rather than come out wrong.
    (void)appendEncoded(d.multi, pending_, decoded_);
  }
  pending_.clear();
  b_.raw(decoded_);
}

std::string Scanner::finish() {
  flush();
  b_.newline();
  return base::TakeNFC(b_.String());
}

}  // namespace

base::Result<std::string> rtfText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  const std::string_view trimmed = base::TrimSpace(in.data);
  if (trimmed.size() < 5 || !trimmed.starts_with("{\\rtf")) {
    return base::Fail(base::MakeError("not RTF: no {\\rtf header"));
  }
  Scanner scanner(in.data);
  TKB_TRY(scanner.run(in.ctx));
  return scanner.finish();
}

}  // namespace extract
