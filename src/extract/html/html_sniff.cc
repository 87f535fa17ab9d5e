/*
 * Works out the encoding of an HTML page from its raw bytes. sniffHTML tries a byte order mark,
 * then a declaration found by the prescan, then a guess between UTF-8 and windows-1252, and marks
 * only the guess as tentative. The prescan walks the markup with a single position that
 * getAttribute and metaEncoding move forward. metaTagEncoding applies the same label rules to a
 * meta element that is already tokenized, so that a reader can confirm or overturn a guess later.
 */
#include "extract/html/html_sniff.h"

#include "base/text.h"
#include "base/utf8.h"

#include <algorithm>
#include <string>
#include <vector>

namespace extract {
namespace {

// The standard's ASCII whitespace; std::isspace would add the vertical tab and depend on the
// locale.
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

struct Attribute {
  std::string name;
  std::string value;
};

enum class Got { Attribute, None, End };

// The standard's "get an attribute": reads one name="value" pair at `pos`,
// lower-casing ASCII letters. None at ">" (pos stays there); End when the
// bytes run out first, which ends the whole prescan.
Got getAttribute(std::string_view s, std::size_t& pos, Attribute& attr) {
  // Callers pass the same object again and again, so the last pair must go first.
  attr.name.clear();
  attr.value.clear();
  while (pos < s.size() && (isSpace(s[pos]) || s[pos] == '/')) ++pos;
  if (pos >= s.size()) return Got::End;
  if (s[pos] == '>') return Got::None;
  // The name.
  bool equals = false;
  for (;; ++pos) {
    if (pos >= s.size()) return Got::End;
    const char c = s[pos];
    // An "=" separates only once the name has begun; a leading one belongs to it, so "=a=b" gives
    // the name "=a" and the value "b".
    if (c == '=' && !attr.name.empty()) {
      ++pos;
      equals = true;
      break;
    }
    if (isSpace(c)) break;
    // pos stays on this character: the next call skips a "/" and answers None at a ">".
    if (c == '/' || c == '>') return Got::Attribute;
    attr.name.push_back(base::AsciiLower(c));
  }
  if (!equals) {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
    if (pos >= s.size()) return Got::End;
    // An attribute without a value, like the first in "a b=c"; pos already stands where the next
    // name starts.
    if (s[pos] != '=') return Got::Attribute;
    ++pos;
  }
  // The value.
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  if (pos >= s.size()) return Got::End;
  if (s[pos] == '"' || s[pos] == '\'') {
    const char quote = s[pos];
    for (++pos; pos < s.size(); ++pos) {
      if (s[pos] == quote) {
        ++pos;
        return Got::Attribute;
      }
      attr.value.push_back(base::AsciiLower(s[pos]));
    }
    return Got::End;
  }
  // An empty value, as in "a=>"; the ">" is left for the next call, which ends the tag there.
  if (s[pos] == '>') return Got::Attribute;
  for (; pos < s.size(); ++pos) {
    if (isSpace(s[pos]) || s[pos] == '>') return Got::Attribute;
    attr.value.push_back(base::AsciiLower(s[pos]));
  }
  return Got::End;
}

// The standard's "extract a character encoding from a meta element": the
// label after "charset=" in a content attribute's value.
std::optional<std::string_view> charsetInContent(std::string_view s) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = std::string_view::npos;
    for (std::size_t i = pos; i + 7 <= s.size(); ++i) {
      if (startsWithNoCase(s.substr(i), "charset")) {
        at = i;
        break;
      }
    }
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + 7;
    while (pos < s.size() && isSpace(s[pos])) ++pos;
    // A "charset" with no "=" after it is passed over and the search resumes behind it: "charset;
    // charset=utf-8" gives "utf-8".
    if (pos < s.size() && s[pos] == '=') break;
  }
  ++pos;
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == '"' || s[pos] == '\'') {
    const std::size_t close = s.find(s[pos], pos + 1);
    // A quote that is never closed voids the label instead of running to the end of the text.
    if (close == std::string_view::npos) return std::nullopt;
    return s.substr(pos + 1, close - pos - 1);
  }
  std::size_t end = pos;
  while (end < s.size() && !isSpace(s[end]) && s[end] != ';') ++end;
  return s.substr(pos, end - pos);
}

// What a declared encoding means for a page: UTF-16 cannot describe bytes
// that were just read as ASCII-compatible tags, so it means UTF-8, and
// x-user-defined means windows-1252, as the standard says.
Encoding usableDeclaration(Encoding declared) {
  if (declared == Encoding::UTF16BE || declared == Encoding::UTF16LE) return Encoding::UTF8;
  if (declared == Encoding::XUserDefined) return Encoding::Windows1252;
  return declared;
}

// The attributes of a meta element from `pos`, the standard's steps for
// one: the encoding it declares, if it declares one in a way that counts.
std::optional<Encoding> metaEncoding(std::string_view s, std::size_t& pos, bool& ended) {
  std::vector<std::string> seen;
  bool got_pragma = false;
  // Unset until a declaration is met. True means it came from a content attribute, which counts
  // only beside an http-equiv of "content-type"; the two may come in either order, so this is
  // judged after the last attribute.
  std::optional<bool> need_pragma;
  std::optional<Encoding> charset;
  Attribute attr;
  for (;;) {
    const Got got = getAttribute(s, pos, attr);
    if (got == Got::End) {
      // Tells the caller that the bytes ran out inside the tag, which ends the prescan; an element
      // that merely declares nothing lets it go on.
      ended = true;
      return std::nullopt;
    }
    if (got == Got::None) break;
    // The first of several attributes with the same name wins.
    if (std::find(seen.begin(), seen.end(), attr.name) != seen.end()) continue;
    seen.push_back(attr.name);
    if (attr.name == "http-equiv") {
      if (attr.value == "content-type") got_pragma = true;
    } else if (attr.name == "content") {
      const auto label = charsetInContent(attr.value);
      if (label && !charset) {
        if (auto encoding = encodingForLabel(*label)) {
          charset = encoding;
          need_pragma = true;
        }
      }
    } else if (attr.name == "charset" && !charset) {
      charset = encodingForLabel(attr.value);
      need_pragma = false;
    }
  }
  if (!need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
  return usableDeclaration(*charset);
}

// Whether `head`, cut from a longer text, is valid UTF-8 but for a last
// character that the cut split.
bool validUTF8UpToCut(std::string_view head, bool cut) {
  if (cut) {
    // Step back over at most three continuation bytes to the lead byte and see whether its
    // character is complete. A head ending in E2 82 has a lead that needs 3 bytes and only 2 are
    // there, so both are dropped; with E2 82 AC nothing is.
    std::size_t start = head.size();
    while (start > 0 && head.size() - start < 3 &&
           (static_cast<unsigned char>(head[start - 1]) & 0xC0) == 0x80) {
      --start;
    }
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(head[start - 1]);
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > head.size() - (start - 1)) head = head.substr(0, start - 1);
    }
  }
  return base::ValidUTF8(head);
}

}  // namespace

std::optional<Encoding> prescanHTMLEncoding(std::string_view data, std::size_t limit) {
  const std::string_view s = data.substr(0, limit);
  Attribute attr;
  // Each branch that consumes markup leaves pos on the closing ">", and the loop's own step moves
  // past it.
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    const std::string_view rest = s.substr(pos);
    if (rest.starts_with("<!--")) {
      // The "-->" may share its dashes with the "<!--": "<!-->" is a comment.
      const std::size_t end = s.find("-->", pos + 2);
      // A comment that does not end within the limit hides all that follows, so nothing more can
      // be declared.
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 2;
    } else if (startsWithNoCase(rest, "<meta") && rest.size() > 5 && (isSpace(rest[5]) || rest[5] == '/')) {
      pos += 6;
      bool ended = false;
      if (auto encoding = metaEncoding(s, pos, ended)) return encoding;
      if (ended) return std::nullopt;
    } else if (rest.size() >= 2 && rest[0] == '<' &&
               (isAlpha(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && isAlpha(rest[2])))) {
      while (pos < s.size() && !isSpace(s[pos]) && s[pos] != '>') ++pos;
      Got got;
      // Attributes of other tags are read only to get past them: a ">" or a meta tag inside a
      // quoted value must not be taken for markup.
      while ((got = getAttribute(s, pos, attr)) == Got::Attribute) {
      }
      if (got == Got::End) return std::nullopt;
    } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      pos = s.find('>', pos + 1);
      if (pos == std::string_view::npos) return std::nullopt;
    }
  }
  return std::nullopt;
}

HTMLSniff sniffHTML(std::string_view data) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  // A byte order mark outranks whatever the page declares.
  if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return {Encoding::UTF8};
  if (data.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return {Encoding::UTF16BE};
  if (data.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return {Encoding::UTF16LE};
  if (auto declared = prescanHTMLEncoding(data)) return {*declared};
  const std::string_view head = data.substr(0, kHTMLSniffBytes);
  // A head of nothing but ASCII is no evidence for UTF-8 and falls through to windows-1252, which
  // reads those bytes the same way.
  if (base::SkipASCII(head, 0) < head.size() && validUTF8UpToCut(head, data.size() > head.size())) {
    return {Encoding::UTF8, true};
  }
  return {Encoding::Windows1252, true};
}

Encoding sniffHTMLEncoding(std::string_view data) { return sniffHTML(data).encoding; }

std::optional<Encoding> metaTagEncoding(std::span<const HTMLAttribute> attributes) {
  const auto find = [&](std::string_view name) -> const std::string* {
    for (const HTMLAttribute& a : attributes) {
      if (a.name == name) return &a.value;
    }
    return nullptr;
  };
  if (const std::string* charset = find("charset")) {
    // An unknown label does not end the matter: the http-equiv and content pair below may still
    // declare one.
    if (auto encoding = encodingForLabel(*charset)) return usableDeclaration(*encoding);
  }
  const std::string* http_equiv = find("http-equiv");
  const std::string* content = find("content");
  // getAttribute lower-cases the values the prescan sees; here that is done at the comparison.
  if (http_equiv == nullptr || content == nullptr || base::AsciiLower(*http_equiv) != "content-type") {
    return std::nullopt;
  }
  const auto label = charsetInContent(*content);
  if (!label) return std::nullopt;
  if (auto encoding = encodingForLabel(*label)) return usableDeclaration(*encoding);
  return std::nullopt;
}

}  // namespace extract
