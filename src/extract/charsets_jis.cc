// EUC-JP and ISO-2022-JP number their double-byte characters by the same JIS
// X 0208 table as Shift_JIS. The C library's own converters for them follow
// older tables than browsers do (no NEC and IBM extensions, other choices for
// a few symbols), while its Windows Shift_JIS converter agrees with browsers
// on every pair. So these decoders run the browsers' state machines here and
// rewrite each double-byte character to its Shift_JIS pair, which that
// converter then decodes in one go.

#include "extract/charsets_internal.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace extract {
namespace {

// Shift_JIS rejects this byte on its own, so it stands for one U+FFFD.
constexpr char kRejected = static_cast<char>(0xA0);

// Collects the rewritten text and hands it to the converters in as few calls
// as possible: Shift_JIS for nearly everything, EUC-JP for JIS X 0212.
class Rewriter {
 public:
  explicit Rewriter(std::string& out) : out_(out) {}

  // A byte that means the same in Shift_JIS: ASCII, or half-width katakana
  // (A1 to DF).
  void same(unsigned char b) { push(Converted::ShiftJISPairs, static_cast<char>(b)); }

  // A JIS X 0208 character by its row * 94 + cell, which is also its place in
  // the Shift_JIS numbering.
  void jis0208(int pointer) {
    const int row = pointer / 188, cell = pointer % 188;
    push(Converted::ShiftJISPairs, static_cast<char>(row + (row < 0x1F ? 0x81 : 0xC1)));
    pending_.push_back(static_cast<char>(cell + (cell < 0x3F ? 0x40 : 0x41)));
  }

  void jis0212(unsigned char lead, unsigned char trail) {
    push(Converted::EUCJP0212, static_cast<char>(0x8F));
    pending_.push_back(static_cast<char>(lead));
    pending_.push_back(static_cast<char>(trail));
  }

  void error() { push(Converted::ShiftJISPairs, kRejected); }

  // A character that Shift_JIS has no byte for.
  void codePoint(char32_t cp) {
    convertPending();
    base::AppendUTF8(out_, cp);
  }

  // Converts what is left; the first failure to open a converter, if any.
  base::Status flush() {
    convertPending();
    return status_;
  }

 private:
  void push(Converted kind, char b) {
    if (kind != kind_) {
      convertPending();
      kind_ = kind;
    }
    pending_.push_back(b);
  }

  void convertPending() {
    if (!pending_.empty() && status_) status_ = appendConverted(kind_, pending_, out_);
    pending_.clear();
  }

  std::string& out_;
  std::string pending_;
  Converted kind_ = Converted::ShiftJISPairs;
  base::Status status_;
};

bool inRange(int b, int lo, int hi) { return b >= lo && b <= hi; }

}  // namespace

base::Status appendEUCJP(std::string_view bytes, std::string& out) {
  Rewriter w(out);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  int lead = 0;
  bool jis0212 = false;
  for (std::size_t i = 0; i < n; ++i) {
    const int b = p[i];
    if (lead == 0x8E && inRange(b, 0xA1, 0xDF)) {
      lead = 0;
      w.same(static_cast<unsigned char>(b));
      continue;
    }
    if (lead == 0x8F && inRange(b, 0xA1, 0xFE)) {
      jis0212 = true;
      lead = b;
      continue;
    }
    if (lead != 0) {
      const int l = std::exchange(lead, 0);
      const bool was0212 = std::exchange(jis0212, false);
      if (inRange(l, 0xA1, 0xFE) && inRange(b, 0xA1, 0xFE)) {
        if (was0212) {
          w.jis0212(static_cast<unsigned char>(l), static_cast<unsigned char>(b));
        } else {
          w.jis0208((l - 0xA1) * 94 + b - 0xA1);
        }
        continue;
      }
      w.error();
      if (b < 0x80) --i;  // an ASCII byte that broke a sequence is read again
      continue;
    }
    if (b < 0x80) {
      w.same(static_cast<unsigned char>(b));
    } else if (b == 0x8E || b == 0x8F || inRange(b, 0xA1, 0xFE)) {
      lead = b;
    } else {
      w.error();
    }
  }
  if (lead != 0) w.error();
  return w.flush();
}

base::Status appendISO2022JP(std::string_view bytes, std::string& out) {
  enum class State { ASCII, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  Rewriter w(out);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  State state = State::ASCII, output_state = State::ASCII;
  int lead = 0;
  // Set right after an escape sequence; a second one straight after it is
  // an error, since a switch that shows nothing is a way to hide text.
  bool output = false;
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
      if (b == kEnd) return w.flush();
      output = false;
    }
    switch (state) {
      case State::ASCII:
      case State::Roman:
        if (state == State::Roman && b == 0x5C) {
          w.codePoint(0xA5);
        } else if (state == State::Roman && b == 0x7E) {
          w.codePoint(0x203E);
        } else if (b < 0x80 && b != 0x0E && b != 0x0F) {
          w.same(static_cast<unsigned char>(b));
        } else {
          w.error();
        }
        break;
      case State::Katakana:
        if (inRange(b, 0x21, 0x5F)) {
          w.same(static_cast<unsigned char>(0xA1 + b - 0x21));
        } else {
          w.error();
        }
        break;
      case State::LeadByte:
        if (inRange(b, 0x21, 0x7E)) {
          lead = b;
          state = State::TrailByte;
        } else {
          w.error();
        }
        break;
      case State::TrailByte:
        state = State::LeadByte;
        if (inRange(b, 0x21, 0x7E)) {
          w.jis0208((lead - 0x21) * 94 + b - 0x21);
          break;
        }
        w.error();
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
        w.error();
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
          if (std::exchange(output, true)) w.error();
          break;
        }
        i -= 2;  // the byte after the escape, and this one, are read again
        output = false;
        state = output_state;
        w.error();
        break;
      }
    }
  }
}

}  // namespace extract
