#include "base/utf8.h"
#include "extract/builder.h"
#include "extract/charsets/charsets.h"
#include "extract/html/html_sniff.h"
#include "extract/html/html_tokenizer.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace extract {
namespace {

// Elements whose content is not text.
constexpr std::array<std::string_view, 12> skipTags = {
    "script", "style",  "noscript", "template", "svg",    "head",
    "nav",    "iframe", "object",   "canvas",   "button", "select",
};

// Elements that begin and end a paragraph.
constexpr std::array<std::string_view, 26> blockTags = {
    "p",    "div",      "section", "article", "main", "header", "footer",     "aside",   "blockquote",
    "pre",  "table",    "ul",      "ol",      "dl",   "figure", "figcaption", "address", "hr",
    "form", "fieldset", "details", "summary", "body", "dt",     "dd",         "caption",
};

// What a tag does, in the order the rules are checked: the first rule that
// names a tag decides ("pre" is a block too, but its own rule comes first).
enum class Rule : std::uint8_t { Inline, Skip, Heading, Title, Item, Line, Cell, Pre, Block };

struct Entry {
  std::string_view name;
  Rule rule;
};

// All named tags, sorted by name; built once, before any lookup.
const std::vector<Entry>& rules() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    const auto add = [&](std::string_view name, Rule rule) {
      if (std::none_of(t.begin(), t.end(), [&](const Entry& e) { return e.name == name; }))
        t.push_back({name, rule});
    };
    for (std::string_view name : skipTags) add(name, Rule::Skip);
    for (std::string_view name : {"h1", "h2", "h3", "h4", "h5", "h6"}) add(name, Rule::Heading);
    add("title", Rule::Title);
    add("li", Rule::Item);
    add("br", Rule::Line);
    add("tr", Rule::Line);
    add("td", Rule::Cell);
    add("th", Rule::Cell);
    add("pre", Rule::Pre);
    for (std::string_view name : blockTags) add(name, Rule::Block);
    std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

Rule ruleFor(std::string_view name) {
  const auto& t = rules();
  const auto it = std::lower_bound(t.begin(), t.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != t.end() && it->name == name ? it->rule : Rule::Inline;
}

// The text of a page, or the encoding a meta element declared in place of
// the one the page was guessed to be in.
struct Reading {
  std::string text;
  std::optional<Encoding> declared;
};

// Reads decoded HTML. With `guessed`, the page's encoding was only guessed,
// and the first meta element that declares a known encoding settles it: one
// that declares another encoding stops the reading, which must start over in
// that encoding, as a browser does when it changes the encoding.
base::Result<Reading> readHTML(const base::Context& ctx, std::string_view html,
                               std::optional<Encoding> guessed) {
  TKB_TRY(ctx.Err());
  out b;
  int skip = 0;
  int pre = 0;
  HTMLTokenizer tokenizer(html, {.raw_text_elements = true, .attributes = guessed.has_value()});
  CancelCheck check(ctx);
  for (;;) {
    TKB_TRY(check());
    const HTMLToken t = tokenizer.next();
    if (t.kind == HTMLTokenKind::End) break;
    if (guessed && t.kind == HTMLTokenKind::StartTag && t.data == "meta") {
      if (const auto declared = metaTagEncoding(t.attributes)) {
        if (*declared != *guessed) return Reading{.text = {}, .declared = declared};
        guessed.reset();
      }
    }
    if (t.kind == HTMLTokenKind::Text) {
      if (skip > 0) continue;
      if (pre > 0) {
        b.raw(t.data);
      } else {
        b.text(t.data);
      }
      continue;
    }
    if (t.kind != HTMLTokenKind::StartTag && t.kind != HTMLTokenKind::EndTag) continue;
    const bool start = t.kind == HTMLTokenKind::StartTag;
    const Rule rule = ruleFor(t.data);
    if (rule == Rule::Skip) {
      // Counted even inside skipped content, so nested ones balance.
      if (start && !t.self_closing) {
        ++skip;
      } else if (!start && skip > 0) {
        --skip;
      }
      continue;
    }
    if (skip > 0) continue;
    switch (rule) {
      case Rule::Heading:
        if (start) {
          b.heading(t.data[1] - '0');
        } else {
          b.para();
        }
        break;
      case Rule::Title:
        if (start) b.heading(1);
        break;
      case Rule::Item:
        if (start) {
          b.item();
        } else {
          b.newline();
        }
        break;
      case Rule::Line:
        b.newline();
        break;
      case Rule::Cell:
        if (!start) b.tab();
        break;
      case Rule::Pre:
        b.para();
        pre += start ? 1 : -1;
        break;
      case Rule::Block:
        b.para();
        break;
      case Rule::Inline:
      case Rule::Skip:
        break;
    }
  }
  b.newline();
  return Reading{.text = base::TakeNFC(b.String()), .declared = std::nullopt};
}

// Reads `data` decoded in `encoding`, watching for a declaration of another
// encoding when `tentative`.
base::Result<Reading> readHTMLIn(const base::Context& ctx, std::string_view data, Encoding encoding,
                                 bool tentative) {
  const std::optional<Encoding> guessed = tentative ? std::optional(encoding) : std::nullopt;
  if (encoding == Encoding::UTF8) {
    // Valid UTF-8, the common case, is read where it lies.
    std::string_view text = data;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (base::ValidUTF8(text)) return readHTML(ctx, text, guessed);
  }
  auto decoded = decodeEncoding(encoding, data);
  // Should a decoder ever refuse, the bytes are still worth reading as
  // undeclared text.
  if (!decoded) return readHTML(ctx, decodeText(data), std::nullopt);
  return readHTML(ctx, *decoded, guessed);
}

}  // namespace

base::Result<std::string> htmlFrom(const base::Context& ctx, std::string_view html) {
  auto r = readHTML(ctx, html, std::nullopt);
  if (!r) return base::Fail(std::move(r.error()));
  return std::move(r->text);
}

base::Result<std::string> htmlText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  if (in.data.empty()) return htmlFrom(in.ctx, in.data);
  const HTMLSniff sniff = sniffHTML(in.data);
  auto r = readHTMLIn(in.ctx, in.data, sniff.encoding, sniff.tentative);
  if (!r) return base::Fail(std::move(r.error()));
  // A declaration met late is followed once; the second reading is certain.
  if (r->declared) r = readHTMLIn(in.ctx, in.data, *r->declared, false);
  if (!r) return base::Fail(std::move(r.error()));
  return std::move(r->text);
}

}  // namespace extract
