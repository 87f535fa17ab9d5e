// Header fields and the parameters of Content-Type and Content-Disposition.
// Mail in the wild breaks the grammar in many small ways (unquoted values
// with spaces, a semicolon left out, a quote never closed, encoded words
// inside quotes), so the parsing keeps whatever it can read and skips only
// the piece it cannot: one bad parameter never costs the others.

#include "base/text.h"
#include "base/utf8.h"
#include "extract/mime/mime.h"
#include "extract/text.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace extract {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Field names are any visible bytes but the colon; 8-bit bytes are let in,
// as senders that write raw UTF-8 names exist and the name is only compared.
bool isFieldNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b > ' ' && b < 0x7F && b != ':') || b >= 0x80;
}

// A line "Name: value" (blanks allowed before the colon): its name, or
// nullopt when the line is no field. The name may be empty.
std::optional<std::string_view> fieldName(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  if (!std::all_of(name.begin(), name.end(), isFieldNameByte)) return std::nullopt;
  return name;
}

// RFC 2045 token characters (printable ASCII but the separators), and
// 8-bit bytes, which some senders put in names and which end nothing.
bool isTokenByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return true;
  return b > ' ' && b < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RFC 2231 %XX escapes undone; a "%" not followed by two hex digits stays.
std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One "name=value" as written, before continuations are joined.
struct RawParam {
  std::string name;       // lower case, without the "*N" and "*" marks
  int section = -1;       // N of "name*N", -1 for a whole value
  bool extended = false;  // "name*" or "name*N*": charset and %XX escapes
  std::string value;      // quotes and escapes undone
};

// Splits "name*N*" into its parts; a "*" that is not followed by a number
// (or by nothing) is part of the name.
RawParam rawParam(std::string_view written) {
  RawParam p;
  if (written.size() > 1 && written.back() == '*') {
    p.extended = true;
    written.remove_suffix(1);
  }
  const std::size_t star = written.find('*');
  if (star != std::string_view::npos && star > 0 && star + 1 < written.size() && written.size() - star <= 5) {
    const std::string_view digits = written.substr(star + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      p.section = 0;
      for (const char c : digits) p.section = p.section * 10 + (c - '0');
      written = written.substr(0, star);
    }
  }
  p.name = base::AsciiLower(written);
  return p;
}

// Reads a parameter list after the media type or disposition type.
class ParamScanner {
 public:
  explicit ParamScanner(std::string_view text) : s_(text) {}

  // Blanks, line breaks and (nested, escaped) comments. A "(" that is not
  // closed before the next semicolon is no comment but text: "charset=(x"
  // keeps its value, and a stray "(" in a type does not swallow the
  // parameters after it.
  void skipSpaceAndComments() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (base::IsAsciiSpace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '(') {
        const std::size_t end = commentEnd(pos_);
        if (end == std::string_view::npos) return;
        pos_ = end;
      } else {
        return;
      }
    }
  }

  std::string_view token() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && isTokenByte(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The type before the parameters: "type/subtype" or, with `slash` false,
  // one token. False when it is not there.
  bool type(bool slash) {
    skipSpaceAndComments();
    if (token().empty()) return false;
    if (!slash) return true;
    skipSpaceAndComments();
    if (!take('/')) return false;
    skipSpaceAndComments();
    return !token().empty();
  }

  std::vector<RawParam> params() {
    std::vector<RawParam> out;
    for (;;) {
      while (pos_ < s_.size()) {
        skipSpaceAndComments();
        if (!take(';')) break;
      }
      if (pos_ >= s_.size()) return out;
      const std::string_view name = token();
      skipSpaceAndComments();
      if (name.empty() || !take('=')) {
        skipPastSemicolon();
        continue;
      }
      skipSpaceAndComments();
      RawParam p = rawParam(name);
      if (take('"')) {
        p.value = quotedRest();
        skipSpaceAndComments();
        if (pos_ < s_.size() && s_[pos_] != ';' && !atParamStart()) skipPastSemicolon();
      } else {
        p.value = bareValue();
      }
      out.push_back(std::move(p));
    }
  }

 private:
  // Just past the comment that opens at `at`, or npos when it does not
  // close before a semicolon.
  std::size_t commentEnd(std::size_t at) const {
    int depth = 0;
    for (std::size_t p = at; p < s_.size() && s_[p] != ';'; ++p) {
      if (s_[p] == '\\') {
        ++p;
      } else if (s_[p] == '(') {
        ++depth;
      } else if (s_[p] == ')' && --depth == 0) {
        return p + 1;
      }
    }
    return std::string_view::npos;
  }

  // The rest of a quoted string whose opening quote was read; one never
  // closed runs to the end of the text.
  std::string quotedRest() {
    std::string value;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return value;
      if (c == '\\' && pos_ < s_.size()) {
        value.push_back(s_[pos_++]);
      } else {
        value.push_back(c);
      }
    }
    return value;
  }

  // An unquoted value runs to the semicolon, so that file names written
  // with spaces and parentheses and without quotes stay whole; only a
  // "name=" after a blank starts the next parameter early, for senders that
  // leave the semicolon out.
  std::string bareValue() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ';') {
      if (isBlank(s_[pos_]) || s_[pos_] == '\r' || s_[pos_] == '\n') {
        const std::size_t blank = pos_;
        while (pos_ < s_.size() && base::IsAsciiSpace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (atParamStart()) {
          pos_ = blank;
          break;
        }
      } else {
        ++pos_;
      }
    }
    std::string_view value = s_.substr(start, pos_ - start);
    while (!value.empty() && base::IsAsciiSpace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    return std::string(value);
  }

  // Whether "name =" starts at the current position, the name in ASCII.
  bool atParamStart() const {
    std::size_t p = pos_;
    while (p < s_.size() && isTokenByte(s_[p]) && static_cast<unsigned char>(s_[p]) < 0x80) ++p;
    if (p == pos_) return false;
    while (p < s_.size() && isBlank(s_[p])) ++p;
    return p < s_.size() && s_[p] == '=';
  }

  // Past the next semicolon, or to the end. Quotes in junk are not
  // trusted to pair up: a stray one must not hide the parameters after it.
  void skipPastSemicolon() {
    const std::size_t semicolon = s_.find(';', pos_);
    pos_ = semicolon == std::string_view::npos ? s_.size() : semicolon + 1;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// A value that may carry RFC 2047 encoded words: many mailers write
// filename="=?UTF-8?B?...?=" although the standard does not allow it. Other
// values keep their bytes as written; a boundary must match the body.
std::string withEncodedWords(std::string value) {
  if (value.find("=?") == std::string::npos) return value;
  return decodeHeader(value);
}

// The bytes of an extended value: "charset'language'%XX..." for the first
// section, plain %XX escapes after it. `charset` receives the charset.
std::string extendedBytes(std::string_view value, bool first, std::string& charset) {
  if (first) {
    const std::size_t q1 = value.find('\'');
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
    if (q2 != std::string_view::npos) {
      charset = value.substr(0, q1);
      value.remove_prefix(q2 + 1);
    }
  }
  return percentDecoded(value);
}

// An extended value's bytes as UTF-8: in its declared charset, and without
// one read as undeclared text is (it is most often UTF-8 already).
std::string inCharset(const std::string& bytes, const std::string& charset) {
  if (!charset.empty()) return decodeCharset(bytes, charset);
  if (base::ValidUTF8(bytes)) return bytes;
  return decodeText(bytes);
}

// One parameter's value from all its pieces with that name, in the order
// written: a whole value, or the sections "name*0", "name*1"... in number
// order, whichever kind comes first (the later kind is a duplicate, and the
// first one wins).
std::string joined(std::vector<const RawParam*> pieces) {
  const bool sectioned = pieces.front()->section >= 0;
  if (!sectioned) pieces.resize(1);
  std::erase_if(pieces, [&](const RawParam* p) { return (p->section >= 0) != sectioned; });
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const RawParam* a, const RawParam* b) { return a->section < b->section; });
  std::string bytes, charset;
  bool any_extended = false;
  int last_section = -2;
  for (const RawParam* p : pieces) {
    if (p->section == last_section) continue;  // a repeated section: the first one counts
    last_section = p->section;
    if (p->extended) {
      any_extended = true;
      bytes += extendedBytes(p->value, p->section <= 0, charset);
    } else {
      bytes += p->value;
    }
  }
  if (any_extended) return inCharset(bytes, charset);
  return withEncodedWords(std::move(bytes));
}

MIMEParams paramsOf(std::string_view text, bool media_type) {
  ParamScanner scan(text);
  // A media type without its type/subtype has nothing to parse; a
  // disposition without its type still has its file name read.
  if (!scan.type(media_type) && media_type) return {};
  const std::vector<RawParam> raw = scan.params();
  // The pieces of each name together, in the order written; sorting keeps a
  // value with thousands of parameters from costing their square.
  std::vector<const RawParam*> by_name;
  by_name.reserve(raw.size());
  for (const RawParam& p : raw) by_name.push_back(&p);
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const RawParam* a, const RawParam* b) { return a->name < b->name; });
  std::vector<std::pair<const RawParam*, std::string>> found;  // first piece, value
  for (auto it = by_name.begin(); it != by_name.end();) {
    const auto end = std::find_if(it, by_name.end(), [&](const RawParam* p) { return p->name != (*it)->name; });
    found.emplace_back(*it, joined(std::vector<const RawParam*>(it, end)));
    it = end;
  }
  // Names in the order they first appear.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MIMEParams params;
  params.reserve(found.size());
  for (auto& [first, value] : found) params.emplace_back(first->name, std::move(value));
  return params;
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::string>>> headerFields(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> fields;
  // False after a line that is no field, so that its continuation lines go
  // with it instead of joining the field before.
  bool in_field = false;
  for (bool first = true; !block.empty(); first = false) {
    const std::size_t eol = block.find('\n');
    const std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
    // An empty line ends a header; parsePart never passes one, but the
    // contract is the same without it.
    if (line.empty() || line == "\r") break;
    if (!line.empty() && isBlank(line.front())) {
      if (first) return base::Fail(base::MakeError("malformed message header"));
      if (in_field) fields.back().second.append("\n").append(line);
      continue;
    }
    // A block must open with a named field; later, a line with an empty
    // name is kept (nobody asks for it) and other bad lines are skipped.
    const auto name = fieldName(line);
    if (!name || (first && name->empty())) {
      if (first) return base::Fail(base::MakeError("malformed message header"));
      in_field = false;
      continue;
    }
    fields.emplace_back(std::string(*name), std::string(line.substr(line.find(':') + 1)));
    in_field = true;
  }
  return fields;
}

MIMEParams contentTypeParams(std::string_view value) { return paramsOf(value, true); }

std::string dispositionFilename(std::string_view disposition) {
  return std::string(paramOf(paramsOf(disposition, false), "filename"));
}

}  // namespace extract
