// The XML tokenizer behind walkXML. It works on the whole document in memory:
// names, raw text and undecoded attribute values are views into the input,
// and only text with references or CR is copied. State lives in vectors on
// the heap, never in recursion, so a million nested elements cost memory in
// proportion to the input and nothing on the stack.

#include "base/text.h"
#include "base/utf8.h"
#include "extract/package/package.h"
#include "extract/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace extract {
namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXMLNSNamespace = "http://www.w3.org/2000/xmlns/";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::array<bool, 256> byteSet(std::string_view bytes) {
  std::array<bool, 256> t{};
  for (const char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// Bytes that end a name. Names are otherwise read leniently: any byte at or
// above 0x80 belongs to one, so no UTF-8 decoding is needed here.
constexpr std::array<bool, 256> kNameStop = byteSet(std::string_view(" \t\n\r/>=<\"'\0", 11));

// Bytes that decode rewrites in character data, and in attribute values.
constexpr std::array<bool, 256> kDecodedInText = byteSet("&\r");
constexpr std::array<bool, 256> kDecodedInAttr = byteSet("&\r\n\t");

bool nameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

// The length of the name at data[i], 0 when none starts there.
std::size_t nameLength(std::string_view data, std::size_t i) {
  if (i >= data.size() || !nameStart(data[i])) return 0;
  std::size_t j = i + 1;
  while (j < data.size() && !kNameStop[static_cast<unsigned char>(data[j])]) ++j;
  return j - i;
}

// Splits a qualified name at its first colon; a colon at either end is part
// of the local name. Names are a few bytes long: looking at each costs less
// than a call to memchr, and this runs for every name of every tag.
std::pair<std::string_view, std::string_view> splitName(std::string_view qname) {
  std::size_t colon = 0;
  while (colon < qname.size() && qname[colon] != ':') ++colon;
  if (colon == qname.size() || colon == 0 || colon + 1 == qname.size()) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

bool xmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the reference at s[i] (an '&') into `out` and returns its length,
// or 0 when it is not one XML defines: the caller then keeps the '&' as
// written and reads on after it.
std::size_t reference(std::string_view s, std::size_t i, std::string& out) {
  std::string_view rest = s.substr(i + 1);
  if (rest.starts_with('#')) {
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    std::size_t j = hex ? 2 : 1;
    std::uint32_t cp = 0;
    const std::size_t first = j;
    for (int d; j < rest.size() && (d = digitValue(rest[j], hex)) >= 0; ++j) {
      cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    }
    if (j == first || j >= rest.size() || rest[j] != ';' || !xmlChar(cp)) return 0;
    base::AppendUTF8(out, static_cast<char32_t>(cp));
    return j + 2;
  }
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  for (const auto& [name, c] : kPredefined) {
    if (rest.starts_with(name)) {
      out.push_back(c);
      return name.size() + 1;
    }
  }
  return 0;
}

// Character data or an attribute value with its references resolved and its
// line ends normalised (CR LF and lone CR to LF); in an attribute value TAB,
// LF and CR become spaces, as XML normalises attribute values.
void decode(std::string_view s, bool attr, std::string& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != '&' && s[j] != '\r' && !(attr && (s[j] == '\n' || s[j] == '\t'))) ++j;
    out.append(s.substr(i, j - i));
    if (j == s.size()) break;
    const char c = s[j];
    if (c == '&') {
      const std::size_t n = reference(s, j, out);
      if (n == 0) out.push_back('&');
      i = j + std::max<std::size_t>(n, 1);
    } else if (c == '\r') {
      out.push_back(attr ? ' ' : '\n');
      i = j + (j + 1 < s.size() && s[j + 1] == '\n' ? 2 : 1);
    } else {
      out.push_back(' ');
      i = j + 1;
    }
  }
}

bool needsDecoding(std::string_view s, bool attr) {
  // Most values and texts of a document are short, and one look at each of
  // their bytes costs less than a call to memchr for each byte sought.
  if (s.size() <= 64) {
    const auto& decoded = attr ? kDecodedInAttr : kDecodedInText;
    for (const char c : s) {
      if (decoded[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }
  const void* p = s.data();
  if (std::memchr(p, '&', s.size()) != nullptr || std::memchr(p, '\r', s.size()) != nullptr) return true;
  return attr && (std::memchr(p, '\n', s.size()) != nullptr || std::memchr(p, '\t', s.size()) != nullptr);
}

// The value of the pseudo-attribute `key` in an XML declaration's body.
std::string_view declared(std::string_view body, std::string_view key) {
  for (std::size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < body.size() && isSpace(body[i])) ++i;
    if (i >= body.size() || body[i] != '=') continue;
    ++i;
    while (i < body.size() && isSpace(body[i])) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) continue;
    const std::size_t close = body.find(body[i], i + 1);
    if (close == std::string_view::npos) return {};
    return body.substr(i + 1, close - i - 1);
  }
  return {};
}

// A byte for a message: printable ASCII quoted, anything else in hex.
std::string shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", u);
}

bool utf16Label(std::string_view label) {
  const std::string l = base::AsciiLower(base::TrimSpace(label));
  return l.starts_with("utf-16") || l.starts_with("utf16") || l == "ucs-2" || l == "unicode" ||
         l == "iso-10646-ucs-2" || l == "unicodefeff" || l == "unicodefffe" || l == "csunicode";
}

}  // namespace

std::string_view xmlEvent::get(std::string_view local) const {
  for (const xmlAttr& a : attrs) {
    if (a.name == local) return a.value;
  }
  return {};
}

std::string_view xmlEvent::relID() const {
  for (const xmlAttr& a : attrs) {
    if (a.name == "id" && !a.ns.empty()) return a.value;
  }
  return {};
}

XMLReader::XMLReader(std::string_view data) : data_(data) {}

// Byte-order marks and the XML declaration. A declared encoding other than
// UTF-8 converts everything after the declaration; a declared UTF-16 is
// ignored when the declaration itself was readable as single bytes, since
// the document then cannot be UTF-16.
void XMLReader::prolog() {
  started_ = true;
  const bool from_utf16 = hasUTF16BOM(data_);
  if (from_utf16) {
    converted_ = decodeText(data_);
    data_ = converted_;
  } else if (data_.starts_with("\xEF\xBB\xBF")) {
    pos_ = 3;
  }
  const std::string_view rest = data_.substr(pos_);
  if (!rest.starts_with("<?xml") || rest.size() < 6 || !isSpace(rest[5])) return;
  const std::size_t close = rest.find("?>");
  if (close == std::string_view::npos) return;  // the tokenizer reports it
  const std::string_view encoding = declared(rest.substr(5, close - 5), "encoding");
  if (encoding.empty() || from_utf16 || base::EqualFoldAscii(base::TrimSpace(encoding), "utf-8") ||
      utf16Label(encoding)) {
    return;
  }
  const std::string label(encoding);
  converted_ = decodeCharset(rest.substr(close + 2), label);
  data_ = converted_;
  pos_ = 0;
}

base::Result<bool> XMLReader::fail(std::string_view what) {
  const std::size_t at = std::min(pos_, data_.size());
  const auto line = 1 + std::count(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  failed_ = base::Errorf("syntax error on line {}: {}", line, what);
  return base::Fail(*failed_);
}

base::Result<bool> XMLReader::next(xmlEvent& ev) {
  ev = xmlEvent{};
  if (failed_) return base::Fail(*failed_);
  if (pending_ == Pending::CloseEmpty) {
    pending_ = Pending::None;
    return closeTop(ev);
  }
  if (pending_ == Pending::EndTag) return matchEnd(ev);
  if (!started_) prolog();
  for (;;) {
    if (pos_ >= data_.size()) {
      if (!open_.empty()) return fail(fmt::format("input ends inside <{}>", open_.back().qname));
      return false;
    }
    if (data_[pos_] != '<') return readText(ev);
    const std::string_view rest = data_.substr(pos_);
    if (rest.starts_with("</")) {
      const std::size_t n = nameLength(data_, pos_ + 2);
      if (n == 0) return fail("an end tag without a name");
      std::size_t i = pos_ + 2 + n;
      while (i < data_.size() && isSpace(data_[i])) ++i;
      if (i >= data_.size()) return fail("input ends inside an end tag");
      if (data_[i] != '>') return fail(fmt::format("unexpected {} in an end tag", shown(data_[i])));
      end_tag_ = data_.substr(pos_ + 2, n);
      pos_ = i + 1;
      return matchEnd(ev);
    }
    if (rest.starts_with("<!--")) {
      const std::size_t close = rest.find("-->", 4);
      if (close == std::string_view::npos) return fail("input ends inside a comment");
      pos_ += close + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = rest.find("]]>", 9);
      if (close == std::string_view::npos) return fail("input ends inside a CDATA section");
      const std::string_view body = rest.substr(9, close - 9);
      pos_ += close + 3;
      if (body.empty()) continue;
      if (body.find('\r') != std::string_view::npos) {
        text_.clear();
        for (std::size_t i = 0; i < body.size(); ++i) {
          if (body[i] != '\r') {
            text_.push_back(body[i]);
          } else {
            text_.push_back('\n');
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
          }
        }
        ev.text = text_;
      } else {
        ev.text = body;
      }
      return true;
    }
    if (rest.starts_with("<!DOCTYPE")) {
      // Skipped whole, internal subset included: '>' inside brackets, quoted
      // literals or comments does not end it.
      std::size_t i = 9;
      int brackets = 0;
      bool closed = false;
      while (i < rest.size() && !closed) {
        const char c = rest[i];
        if (c == '"' || c == '\'') {
          const std::size_t q = rest.find(c, i + 1);
          i = q == std::string_view::npos ? rest.size() : q + 1;
        } else if (rest.substr(i).starts_with("<!--")) {
          const std::size_t q = rest.find("-->", i + 4);
          i = q == std::string_view::npos ? rest.size() : q + 3;
        } else {
          if (c == '[') ++brackets;
          if (c == ']' && brackets > 0) --brackets;
          closed = c == '>' && brackets == 0;
          ++i;
        }
      }
      if (!closed) return fail("input ends inside the document type declaration");
      pos_ += i;
      continue;
    }
    if (rest.starts_with("<!")) return fail("unknown markup after <!");
    if (rest.starts_with("<?")) {
      const std::size_t close = rest.find("?>", 2);
      if (close == std::string_view::npos) return fail("input ends inside a processing instruction");
      pos_ += close + 2;
      continue;
    }
    return readStart(ev);
  }
}

base::Result<bool> XMLReader::readText(xmlEvent& ev) {
  const void* found = std::memchr(data_.data() + pos_, '<', data_.size() - pos_);
  const std::size_t end = found == nullptr
                              ? data_.size()
                              : static_cast<std::size_t>(static_cast<const char*>(found) - data_.data());
  const std::string_view raw = data_.substr(pos_, end - pos_);
  pos_ = end;
  if (needsDecoding(raw, false)) {
    decode(raw, false, text_);
    ev.text = text_;
  } else {
    ev.text = raw;
  }
  return true;
}

base::Result<bool> XMLReader::readStart(xmlEvent& ev) {
  const std::size_t n = nameLength(data_, pos_ + 1);
  if (n == 0) return fail("'<' not followed by a name");
  const std::string_view qname = data_.substr(pos_ + 1, n);
  std::size_t i = pos_ + 1 + n;
  attrs_.clear();
  bool empty = false;
  for (;;) {
    while (i < data_.size() && isSpace(data_[i])) ++i;
    if (i >= data_.size()) return fail(fmt::format("input ends inside <{}>", qname));
    if (data_[i] == '>') {
      ++i;
      break;
    }
    if (data_[i] == '/') {
      if (i + 1 >= data_.size()) return fail(fmt::format("input ends inside <{}>", qname));
      if (data_[i + 1] != '>') return fail(fmt::format("unexpected '/' in <{}>", qname));
      i += 2;
      empty = true;
      break;
    }
    const std::size_t an = nameLength(data_, i);
    if (an == 0) return fail(fmt::format("unexpected {} in <{}>", shown(data_[i]), qname));
    const std::string_view aname = data_.substr(i, an);
    i += an;
    while (i < data_.size() && isSpace(data_[i])) ++i;
    if (i >= data_.size()) return fail(fmt::format("input ends inside <{}>", qname));
    if (data_[i] != '=') return fail(fmt::format("attribute {} of <{}> has no value", aname, qname));
    ++i;
    while (i < data_.size() && isSpace(data_[i])) ++i;
    if (i >= data_.size()) return fail(fmt::format("input ends inside <{}>", qname));
    const char quote = data_[i];
    if (quote != '"' && quote != '\'')
      return fail(fmt::format("attribute {} of <{}> is not quoted", aname, qname));
    const std::size_t close = data_.find(quote, i + 1);
    if (close == std::string_view::npos) return fail(fmt::format("input ends inside <{}>", qname));
    // The qualified name waits in `ns` until every declaration is known.
    attrs_.push_back(xmlAttr{.ns = aname, .name = {}, .value = data_.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
  pos_ = i;

  if (values_.size() < attrs_.size()) values_.resize(attrs_.size());
  for (std::size_t k = 0; k < attrs_.size(); ++k) {
    if (needsDecoding(attrs_[k].value, true)) {
      decode(attrs_[k].value, true, values_[k]);
      attrs_[k].value = values_[k];
    }
  }

  open_.push_back(Open{qname, splitName(qname).second, declared_.size()});
  for (const xmlAttr& a : attrs_) {
    if (a.ns.starts_with("xmlns:") && a.ns.size() > 6) {
      const std::string_view prefix = a.ns.substr(6);
      ns_[prefix].emplace_back(a.value);
      declared_.push_back(prefix);
    }
  }
  for (xmlAttr& a : attrs_) {
    const auto [prefix, local] = splitName(a.ns);
    a.name = local;
    a.ns = prefix.empty() ? std::string_view{} : namespaceOf(prefix);
  }

  ev.start = true;
  ev.name = open_.back().name;
  ev.attrs = attrs_;
  if (empty) pending_ = Pending::CloseEmpty;
  return true;
}

std::string_view XMLReader::namespaceOf(std::string_view prefix) {
  if (prefix == "xml") return kXMLNamespace;
  if (prefix == "xmlns") return kXMLNSNamespace;
  const auto it = ns_.find(prefix);
  if (it == ns_.end() || it->second.empty()) return prefix;
  return it->second.back();
}

// An end tag that does not match the innermost element closes that element
// first and stays pending, to be matched against the next one out.
base::Result<bool> XMLReader::matchEnd(xmlEvent& ev) {
  if (open_.empty()) {
    pending_ = Pending::None;
    return fail(fmt::format("end tag </{}> without a start", end_tag_));
  }
  pending_ = open_.back().qname == end_tag_ ? Pending::None : Pending::EndTag;
  return closeTop(ev);
}

bool XMLReader::closeTop(xmlEvent& ev) {
  const Open top = open_.back();
  open_.pop_back();
  while (declared_.size() > top.bindings) {
    auto it = ns_.find(declared_.back());
    it->second.pop_back();
    if (it->second.empty()) ns_.erase(it);
    declared_.pop_back();
  }
  ev.end = true;
  ev.name = top.name;
  return true;
}

}  // namespace extract
