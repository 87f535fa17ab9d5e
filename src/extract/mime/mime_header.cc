/*
 * Splits a message or body part into header fields and body, and turns raw header values into
 * UTF-8 text. parseMessage drops a mailbox separator line and hands over to parsePart, which finds
 * the empty line, parses the fields before it and unfolds their values. Media types and file names
 * are trimmed and checked here, then passed to the parameter parsers. decodeHeader is a separate
 * step for callers, as parsed fields still hold their encoded words. Field values are owned
 * strings, but the body is a view, so the input must outlive it.
 */
#include "base/text.h"
#include "base/utf8.h"
#include "extract/mime/mime.h"
#include "extract/text.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace extract {
namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed.
bool isAsciiSpace(char c) { return base::IsAsciiSpace(static_cast<unsigned char>(c)); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A folded header value as one line: every line trimmed, joined by a space.
std::string unfold(std::string_view raw) {
  std::string out;
  while (!raw.empty()) {
    const std::size_t eol = raw.find('\n');
    // Trimming also takes the CR of a CR LF ending, which the search for '\n' leaves on the line.
    const std::string_view line = trim(raw.substr(0, eol));
    // Blank lines add no separator, so "a\r\n \r\n b" becomes "a b" with one space.
    if (!line.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(line);
    }
    // Must come before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (eol == std::string_view::npos) break;
    raw.remove_prefix(eol + 1);
  }
  return out;
}

// The header block (without the empty line) and where the body starts.
std::pair<std::string_view, std::string_view> splitHeader(std::string_view data) {
  // pos stands at the start of a line on every pass, so a line break found there is an empty line.
  // For "A: 1\n\nx" pos moves from 0 to 5, giving the block "A: 1\n" and the body "x". Input that
  // starts with a line break has an empty block.
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (data[pos] == '\n') return {data.substr(0, pos), data.substr(pos + 1)};
    if (data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n') {
      return {data.substr(0, pos), data.substr(pos + 2)};
    }
    const std::size_t eol = data.find('\n', pos);
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  // Without an empty line everything is header and the body is empty.
  return {data, {}};
}

base::Result<MIMEHeader> parseHeader(std::string_view block) {
  MIMEHeader header;
  // A blank block is a header with no fields, not an error, which lets a body part leave its
  // header out.
  if (trim(block).empty()) return header;
  auto fields = headerFields(block);
  if (!fields) return base::Fail(std::move(fields.error()));
  header.fields.reserve(fields->size());
  for (auto& [name, raw] : *fields) header.fields.emplace_back(std::move(name), unfold(raw));
  return header;
}

// RFC 2045 token characters: printable ASCII but the separators.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, the second one catches them. As '/' is a separator, "a/b/c" is no media type: its
    // subtype would be "b/c".
    if (c <= ' ' || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The "Q" encoding of RFC 2047; nullopt when the word is not well formed.
std::optional<std::string> decodeQ(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      // Both digits must be there, so a word ending in "=" or "=C" is rejected before s is read
      // past its end.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "=E9" gives 14 << 4 | 9 = 233, the byte 0xE9.
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Appends bytes to out as UTF-8. UTF-8 input is copied unchecked, so a character cut between two
// encoded words comes together again in out; decodeHeader validates the finished text.
void appendInCharset(std::string& out, std::string_view charset, std::string_view bytes) {
  // RFC 2231 lets a word's character set carry a language: "utf-8*en".
  charset = charset.substr(0, charset.find('*'));
  if (base::EqualFoldAscii(charset, "utf-8")) {
    out.append(bytes);
  } else if (base::EqualFoldAscii(charset, "iso-8859-1")) {
    // ISO-8859-1 bytes equal their code points: E9 becomes C3 A9, and 80 becomes C2 80.
    for (const char b : bytes) base::AppendUTF8(out, static_cast<unsigned char>(b));
  } else if (base::EqualFoldAscii(charset, "us-ascii")) {
    for (const char b : bytes) {
      if (static_cast<unsigned char>(b) >= 0x80) {
        out.append(base::kReplacementUTF8);
      } else {
        out.push_back(b);
      }
    }
  } else {
    out.append(decodeCharset(bytes, charset));
  }
}

// True for an empty string as well, so encoded words that touch count as having only white space
// between them.
bool allSpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isAsciiSpace(c); });
}

}  // namespace

// The first field of that name wins, ignoring ASCII case. A missing field and an empty one both
// give an empty view, and the view points into this header's own strings.
std::string_view MIMEHeader::get(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (base::EqualFoldAscii(key, name)) return value;
  }
  return {};
}

// Compares case exactly, so name must be in lower case: contentTypeParams lower-cases the names it
// stores.
std::string_view paramOf(const MIMEParams& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

base::Result<MIMEMessage> parsePart(std::string_view data) {
  const auto [block, body] = splitHeader(data);
  auto header = parseHeader(block);
  if (!header) return base::Fail(std::move(header.error()));
  return MIMEMessage{std::move(*header), body};
}

base::Result<MIMEMessage> parseMessage(std::string_view data) {
  // Needed here because parsePart accepts empty input as a part without fields.
  if (data.empty()) return base::Fail(base::MakeError("malformed message header: empty message"));
  // Messages saved from mailboxes keep the mbox separator line.
  if (data.starts_with("From ")) {
    const std::size_t eol = data.find('\n');
    data = eol == std::string_view::npos ? std::string_view() : data.substr(eol + 1);
  }
  return parsePart(data);
}

std::optional<MediaType> parseMediaType(std::string_view value) {
  value = trim(value);
  const std::string_view type = trim(value.substr(0, value.find(';')));
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || !isToken(type.substr(0, slash)) ||
      !isToken(type.substr(slash + 1))) {
    return std::nullopt;
  }
  MediaType media{.type = base::AsciiLower(type), .params = {}};
  // value is already trimmed, so a shorter type means that a semicolon follows it. The whole value
  // is passed on, as contentTypeParams expects the type in front.
  if (type.size() < value.size()) media.params = contentTypeParams(value);
  return media;
}

std::string filenameOf(std::string_view disposition) {
  disposition = trim(disposition);
  if (disposition.empty()) return {};
  return dispositionFilename(disposition);
}

std::string decodeHeader(std::string_view value) {
  std::string out;
  if (value.find("=?") == std::string_view::npos) {
    out = value;
  } else {
    // Encoded words are "=?charset?B-or-Q?text?="; one that is not well formed
    // is written as it stands and the search goes on after its "=?".
    bool between_words = false;
    // Each break in this loop leaves the rest of value to be appended unchanged below. A pass that
    // does not break removes at least the "=?" it found, so the loop ends.
    for (;;) {
      const std::size_t start = value.find("=?");
      if (start == std::string_view::npos) break;
      std::size_t cur = start + 2;
      const std::size_t q1 = value.find('?', cur);
      if (q1 == std::string_view::npos) break;
      const std::string_view charset = value.substr(cur, q1 - cur);
      cur = q1 + 1;
      // The least that can follow the charset is a letter, '?' and the closing "?=", four bytes.
      if (value.size() < cur + 4) break;
      const char encoding = value[cur];
      if (value[cur + 1] != '?') break;
      cur += 2;
      // Starts after the '?' that follows the encoding letter; one byte earlier, the "?=" in
      // "?Q?=C3" would be taken for the end of the word.
      const std::size_t end = value.find("?=", cur);
      if (end == std::string_view::npos) break;
      const std::string_view text = value.substr(cur, end - cur);
      std::optional<std::string> content;
      if (encoding == 'B' || encoding == 'b') {
        if (auto decoded = decodeBase64(text)) content = std::move(*decoded);
      } else if (encoding == 'Q' || encoding == 'q') {
        content = decodeQ(text);
      }
      if (!content || charset.empty()) {
        between_words = false;
        out.append(value.substr(0, start + 2));
        value.remove_prefix(start + 2);
        continue;
      }
      // White space between two encoded words is not part of the text.
      if (start > 0 && (!between_words || !allSpace(value.substr(0, start))))
        out.append(value.substr(0, start));
      appendInCharset(out, charset, *content);
      value.remove_prefix(end + 2);
      between_words = true;
    }
    out.append(value);
  }
  // Checks the whole result, decoded words and raw bytes alike, so one stray 8-bit byte sends all
  // of it through decodeText.
  if (!base::ValidUTF8(out)) return decodeText(out);
  return out;
}

}  // namespace extract
