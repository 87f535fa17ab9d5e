#pragma once

// Small text helpers shared by every layer.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// The text in double quotes with backslash escapes for quotes, backslashes
// and unprintable characters (\n, \t, \x1b, \u00a0 ...); bytes that are not
// valid UTF-8 become \xHH.
std::string Quote(std::string_view s);

// The text made safe to show on a terminal, for text this program did not
// write (file names, the gateway's messages, what the ledger holds). Control
// characters (C0, DEL, C1), the line and paragraph separators and the
// bidirectional controls are escaped as Quote escapes them (\n, \t, \x1b,
// \u009b, \u202e), bytes that are not valid UTF-8 become \xHH, and every
// other character stays, so names in any script read as they are. A tab is
// escaped too, since table cells end at tabs. With `keep_lines`, line breaks
// and tabs stay: for messages whose own layout uses them, where neither can
// move the cursor anywhere but to the next line or column.
std::string Printable(std::string_view s, bool keep_lines = false);

// Hours, minutes and seconds with the unit letters h, m and s, leaving out
// leading zero units: 0s, 45s, 1m0s, 2m5s, 1h0m3s. Negative durations get a
// leading "-". Fractions of a second are dropped; round first where needed.
std::string FormatDuration(std::chrono::seconds d);

// A count with its thousands grouped, as people read it: "1,000,000".
std::string Grouped(std::uint64_t n);

// A byte count as "%d B" below 1 KiB, "%.0f KiB" below 1 MiB, else
// "%.1f MiB"; halves round to the even neighbour (1536 and 2560 bytes both
// give 2 KiB).
std::string FormatSize(std::int64_t bytes);

// Rounds to the nearest whole second, halves away from zero.
std::chrono::seconds RoundToSeconds(std::chrono::nanoseconds d);

// White space (IsSpace in base/utf8.h) removed at both ends. When `removed`
// is given it receives the number of characters dropped.
std::string_view TrimSpace(std::string_view s, std::size_t* removed = nullptr);

bool HasPrefix(std::string_view s, std::string_view prefix);

// ASCII letters lower-cased; every other byte unchanged. For protocol words
// (JSON keys, charset labels, command names), never for user text.
std::string AsciiLower(std::string_view s);
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` equals `b` when ASCII letters are compared without case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Hashes every kind of text alike, so that a map keyed by std::string (with
// std::equal_to<>) is searched with a view, without a copy of the key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace base
