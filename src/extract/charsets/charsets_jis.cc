// The Japanese encodings as the Encoding Standard decodes them, from its
// jis0208 and jis0212 indexes. Shift_JIS and EUC-JP judge each sequence by
// looking ahead at the bytes after its first one, which gives the same result
// as the standard's byte-at-a-time decoders; ISO-2022-JP switches between
// sets by escape sequences and so runs the standard's state machine.

#include "extract/charsets/charsets_internal.h"
#include "extract/charsets/charsets_tables.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace extract {
namespace {

// The index's code point for `pointer`; 0 for none.
char32_t jis0208(std::size_t pointer) {
  return pointer < static_cast<std::size_t>(tables::kJIS0208Count) ? tables::kJIS0208[pointer] : 0;
}

char32_t jis0212(std::size_t pointer) {
  return pointer < static_cast<std::size_t>(tables::kJIS0212Count) ? tables::kJIS0212[pointer] : 0;
}

// Half-width katakana, one byte each in Shift_JIS and after 8E in EUC-JP.
constexpr char32_t kHalfWidthKatakana = 0xFF61;

std::size_t shiftJISStep(const unsigned char* p, std::size_t i, std::size_t n, char*& o) {
  const unsigned char lead = p[i];
  if (lead == 0x80) {
    o = base::EncodeUTF8(o, 0x80);
    return i + 1;
  }
  if (inRange(lead, 0xA1, 0xDF)) {
    o = base::EncodeUTF8(o, kHalfWidthKatakana + (lead - 0xA1));
    return i + 1;
  }
  if (!inRange(lead, 0x81, 0x9F) && !inRange(lead, 0xE0, 0xFC)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  if (i + 1 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char t = p[i + 1];
  if (!inRange(t, 0x40, 0x7E) && !inRange(t, 0x80, 0xFC)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  const std::size_t pointer =
      static_cast<std::size_t>(lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + (t - (t < 0x7F ? 0x40 : 0x41));
  // These pairs are the user-defined area, which has no index entries.
  if (pointer >= 8836 && pointer <= 10715) {
    o = base::EncodeUTF8(o, static_cast<char32_t>(0xE000 + pointer - 8836));
    return i + 2;
  }
  const char32_t cp = jis0208(pointer);
  if (cp == 0) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  o = base::EncodeUTF8(o, cp);
  return i + 2;
}

std::size_t eucJPStep(const unsigned char* p, std::size_t i, std::size_t n, char*& o) {
  const unsigned char lead = p[i];
  if (lead != 0x8E && lead != 0x8F && !inRange(lead, 0xA1, 0xFE)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  if (i + 1 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char t = p[i + 1];
  if (lead == 0x8E) {
    if (inRange(t, 0xA1, 0xDF)) {
      o = base::EncodeUTF8(o, kHalfWidthKatakana + (t - 0xA1));
      return i + 2;
    }
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  if (lead == 0x8F) {
    // A JIS X 0212 character takes a third byte.
    if (!inRange(t, 0xA1, 0xFE)) {
      o = base::EncodeUTF8(o, base::kReplacementChar);
      return afterBrokenPair(i, t);
    }
    if (i + 2 == n) {
      o = base::EncodeUTF8(o, base::kReplacementChar);
      return n;
    }
    const unsigned char third = p[i + 2];
    const char32_t cp = inRange(third, 0xA1, 0xFE) ? jis0212((t - 0xA1) * 94 + third - 0xA1) : 0;
    if (cp == 0) {
      o = base::EncodeUTF8(o, base::kReplacementChar);
      // The lead is lost, and the rest goes on as if the second byte led a
      // pair that the third broke.
      return afterBrokenPair(i + 1, third);
    }
    o = base::EncodeUTF8(o, cp);
    return i + 3;
  }
  const char32_t cp = inRange(t, 0xA1, 0xFE) ? jis0208((lead - 0xA1) * 94 + t - 0xA1) : 0;
  if (cp == 0) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  o = base::EncodeUTF8(o, cp);
  return i + 2;
}

}  // namespace

void appendShiftJIS(std::string_view bytes, std::string& out) { appendDecoded(bytes, out, shiftJISStep); }

void appendEUCJP(std::string_view bytes, std::string& out) { appendDecoded(bytes, out, eucJPStep); }

void appendISO2022JP(std::string_view bytes, std::string& out) {
  enum class State { ASCII, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  out.reserve(out.size() + bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  State state = State::ASCII, output_state = State::ASCII;
  int lead = 0;
  // Set right after an escape sequence; a second one straight after it is
  // an error, since a switch that shows nothing is a way to hide text.
  bool output = false;
  const auto error = [&] { base::AppendUTF8(out, base::kReplacementChar); };
  constexpr int kEnd = -1;
  std::size_t i = 0;
  for (;;) {
    const int b = i < n ? p[i] : kEnd;
    ++i;
    const bool in_text = state == State::ASCII || state == State::Roman || state == State::Katakana ||
                         state == State::LeadByte;
    if (in_text) {
      if (b == 0x1B) {
        state = State::EscapeStart;
        continue;
      }
      if (b == kEnd) return;
      output = false;
    }
    switch (state) {
      case State::ASCII:
      case State::Roman:
        if (state == State::Roman && b == 0x5C) {
          base::AppendUTF8(out, 0xA5);
        } else if (state == State::Roman && b == 0x7E) {
          base::AppendUTF8(out, 0x203E);
        } else if (b < 0x80 && b != 0x0E && b != 0x0F) {
          out += static_cast<char>(b);
        } else {
          error();
        }
        break;
      case State::Katakana:
        if (inRange(b, 0x21, 0x5F)) {
          base::AppendUTF8(out, kHalfWidthKatakana + (b - 0x21));
        } else {
          error();
        }
        break;
      case State::LeadByte:
        if (inRange(b, 0x21, 0x7E)) {
          lead = b;
          state = State::TrailByte;
        } else {
          error();
        }
        break;
      case State::TrailByte:
        state = State::LeadByte;
        if (inRange(b, 0x21, 0x7E)) {
          const char32_t cp = jis0208((lead - 0x21) * 94 + b - 0x21);
          if (cp != 0) {
            base::AppendUTF8(out, cp);
          } else {
            error();
          }
          break;
        }
        error();
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (b == kEnd) {
          --i;
        }
        break;
      case State::EscapeStart:
        if (b == 0x24 || b == 0x28) {
          lead = b;
          state = State::Escape;
          break;
        }
        --i;  // read again in the state before the escape
        output = false;
        state = output_state;
        error();
        break;
      case State::Escape: {
        const int l = std::exchange(lead, 0);
        std::optional<State> next;
        if (l == 0x28 && b == 0x42) next = State::ASCII;
        if (l == 0x28 && b == 0x4A) next = State::Roman;
        if (l == 0x28 && b == 0x49) next = State::Katakana;
        if (l == 0x24 && (b == 0x40 || b == 0x42)) next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          if (std::exchange(output, true)) error();
          break;
        }
        i -= 2;  // the byte after the escape, and this one, are read again
        output = false;
        state = output_state;
        error();
        break;
      }
    }
  }
}

}  // namespace extract
