// Word documents: the main document part, then footnotes and endnotes, in
// the builder's light markup. Headers, footers, comments, styles and
// numbering definitions are not read; a paragraph's style is recognised by
// its style id alone.

#include "base/utf8.h"
#include "extract/builder.h"
#include "extract/package/package.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <algorithm>
#include <charconv>

namespace extract {

int headingLevel(std::string_view style) {
  std::string id;
  for (char c : style) {
    if (c != ' ') id.push_back(c);
  }
  id = base::ToLower(id);
  static constexpr std::pair<std::string_view, int> kExact[] = {
      {"title", 1},    {"konubal", 1},    {"konubaşlığı", 1},
      {"subtitle", 2}, {"altkonubal", 2}, {"altkonubaşlığı", 2},
  };
  for (const auto& [name, level] : kExact) {
    if (id == name) return level;
  }
  // Word drops letters outside ASCII from style ids ("Überschrift 1" is
  // "berschrift1", "Başlık 1" is "Balk1"), hence the odd-looking prefixes.
  static constexpr std::string_view kPrefixes[] = {"heading", "balk",   "başlık", "berschrift",
                                                   "titre",   "título", "titolo", "kop"};
  for (std::string_view prefix : kPrefixes) {
    if (!std::string_view(id).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(id).substr(prefix.size());
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) continue;
    if (negative || value < 1 || value > 9) continue;
    return std::min(value, 6);
  }
  return 0;
}

namespace {

// Walks one WordprocessingML part into `b`.
base::Status wordML(std::string_view part, out& b, TextGuard& guard) {
  int heading = 0;    // the paragraph's heading level from its style
  bool list = false;  // the paragraph is a list item
  bool in_text = false;
  bool marked = false;  // the paragraph's first text has been met
  int cells = 0;        // table cells open around this point
  int deleted = 0;      // deleted-text elements open around this point
  AlternateContent alternates;
  return walkXML(part, [&](const xmlEvent& ev) -> base::Status {
    if (alternates.skips(ev)) return guard(b);
    const std::string_view name = ev.name;
    if (ev.start) {
      if (name == "t") {
        in_text = true;
        // A heading or list mark goes in front of the paragraph's first
        // text, never inside a table and never after content such as a tab.
        // Only the first: text after a line break inside the paragraph
        // starts a plain line, not a second heading or item.
        const bool first = !marked;
        marked = true;
        if (first && cells == 0 && b.lineEmpty() && !b.markerPending()) {
          if (heading > 0) {
            b.heading(heading);
          } else if (list) {
            b.item();
          }
        }
      } else if (name == "p") {
        heading = 0;
        list = false;
        marked = false;
      } else if (name == "pStyle") {
        const std::string_view style = ev.get("val");
        heading = headingLevel(style);
        if (base::ToLower(style).find("list") != std::string::npos) list = true;
      } else if (name == "numPr") {
        list = true;
      } else if (name == "br" || name == "cr") {
        b.newline();
      } else if (name == "tab") {
        // Also the tab stops among a paragraph's properties: the builder
        // trims them away at the line's end, but they make the line
        // non-empty, so such a paragraph gets no mark.
        b.raw("\t");
      } else if (name == "tc") {
        ++cells;
      } else if (name == "delText") {
        ++deleted;
      }
    } else if (ev.end) {
      if (name == "t") {
        in_text = false;
      } else if (name == "p") {
        if (cells > 0) {
          b.text(" ");
        } else if (list) {
          b.newline();
        } else {
          b.para();
        }
      } else if (name == "tc") {
        --cells;
        b.tab();
      } else if (name == "tr") {
        b.newline();
      } else if (name == "tbl") {
        b.para();
      } else if (name == "delText") {
        --deleted;
      }
    } else if (in_text && deleted == 0) {
      b.raw(ev.text);
    }
    return guard(b);
  });
}

}  // namespace

base::Result<std::string> docxText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto pkg = openZip(in);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  constexpr std::string_view kMain = "word/document.xml";
  auto main = member(*pkg, kMain);
  if (!main) return base::Fail(std::move(main.error()));
  if (!*main) return base::Fail(base::MakeError("not a Word document: no word/document.xml"));

  out b;
  TextGuard guard(in);
  if (auto st = wordML(**main, b, guard); !st) {
    if (stopsDocument(st.error())) return base::Fail(std::move(st.error()));
    return base::Fail(base::Wrap(std::move(st.error()), kMain));
  }
  main->reset();
  // Notes are extras: a note part that is missing, too large or broken
  // keeps whatever it gave and does not cost the document.
  for (std::string_view notes : {"word/footnotes.xml", "word/endnotes.xml"}) {
    auto part = member(*pkg, notes);
    if (!part && stopsDocument(part.error())) return base::Fail(std::move(part.error()));
    if (!part || !*part) continue;
    if (auto st = wordML(**part, b, guard); !st) {
      if (stopsDocument(st.error())) return base::Fail(std::move(st.error()));
      // A part that broke off mid-line must not glue its last words to
      // the next part's first.
      b.para();
    }
  }
  b.newline();
  return b.String();
}

}  // namespace extract
