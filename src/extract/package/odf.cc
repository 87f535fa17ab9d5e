// OpenDocument text documents, spreadsheets and presentations, packaged or
// flat: headings by outline level, paragraphs, list items, tables (a named
// one under a level-2 heading of its name, so every sheet of a spreadsheet),
// drawing pages under their own name or "Slide N", spaces, tabs and line
// breaks. Every character data outside the left-out elements is written as
// it is, not only what paragraphs hold.

#include "extract/package/odf.h"

#include "extract/builder.h"
#include "base/numbers.h"
#include "extract/package/package.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace extract {
namespace {

constexpr std::string_view kContent = "content.xml";

// Comments, frame names, tracked-change records and note settings: nothing
// inside them is written.
bool leftOut(std::string_view name) {
  return name == "annotation" || name == "frame-name" || name == "tracked-changes" ||
         name == "notes-configuration";
}

int outlineLevel(std::string_view value) {
  const auto level = base::ParseXMLInteger<std::int64_t>(value);
  if (!level || *level <= 0) return 1;
  return static_cast<int>(std::min<std::int64_t>(*level, 6));
}

std::string_view blanks(std::string_view count) {
  static const std::string kBlanks(static_cast<std::size_t>(kMaxSpaces), ' ');
  const auto n = base::ParseXMLInteger<std::int64_t>(count);
  const std::int64_t wanted = n ? std::clamp<std::int64_t>(*n, 1, kMaxSpaces) : 1;
  return std::string_view(kBlanks).substr(0, static_cast<std::size_t>(wanted));
}

class ODFWalk {
 public:
  ODFWalk(out& b, TextGuard& guard) : b_(b), guard_(guard) {}

  base::Status operator()(const xmlEvent& ev) {
    if (ev.start) {
      start(ev);
    } else if (ev.end) {
      end(ev.name);
    } else if (skip_ == 0) {
      b_.raw(ev.text);
    }
    return guard_(b_);
  }

 private:
  // Inside a left-out element nothing is written, markers and line ends
  // included: a deleted heading must not make the next paragraph one, nor a
  // comment split the paragraph around it. Its starts and ends are balanced
  // within it, so the counters stay right.
  void start(const xmlEvent& ev) {
    const std::string_view name = ev.name;
    if (leftOut(name)) {
      ++skip_;
      return;
    }
    if (skip_ > 0) return;
    if (name == "p") return;
    if (name == "s") {
      b_.raw(blanks(ev.get("c")));
    } else if (name == "tab") {
      b_.raw("\t");
    } else if (name == "h") {
      b_.heading(outlineLevel(ev.get("outline-level")));
    } else if (name == "table-cell") {
      ++cells_;
    } else if (name == "list-item") {
      ++lists_;
      b_.item();
    } else if (name == "line-break") {
      b_.newline();
    } else if (name == "table") {
      if (const std::string_view title = ev.get("name"); !title.empty()) {
        b_.heading(2);
        b_.text(title);
        b_.para();
      }
    } else if (name == "page") {
      ++pages_;
      b_.heading(2);
      const std::string_view title = ev.get("name");
      if (title.empty() || isDefaultPageName(title)) {
        b_.text(fmt::format("Slide {}", pages_));
      } else {
        b_.text(title);
      }
      b_.para();
    }
  }

  void end(std::string_view name) {
    if (leftOut(name)) {
      --skip_;
      return;
    }
    if (skip_ > 0) return;
    if (name == "p" || name == "h") {
      // Paragraphs of one cell share the row's line; list items end their
      // line only, so that items follow one another without blank lines.
      if (cells_ > 0) {
        b_.text(" ");
      } else if (lists_ <= 0) {
        b_.para();
      } else {
        b_.newline();
      }
    } else if (name == "table-cell") {
      --cells_;
      b_.tab();
    } else if (name == "table-row") {
      b_.newline();
    } else if (name == "list-item") {
      --lists_;
      b_.newline();
    } else if (name == "page" || name == "table") {
      b_.para();
    }
  }

  out& b_;
  TextGuard& guard_;
  std::int64_t skip_ = 0;
  std::int64_t lists_ = 0;
  std::int64_t cells_ = 0;
  std::int64_t pages_ = 0;
};

}  // namespace

odfResult odfXML(const Input& in, std::string_view xml) {
  out b;
  TextGuard guard(in);
  base::Status status = walkXML(xml, ODFWalk(b, guard));
  b.newline();
  return odfResult{b.String(), std::move(status)};
}

bool isDefaultPageName(std::string_view name) {
  return name.size() > 4 && name.starts_with("page") && base::ParseXMLInteger<std::int64_t>(name.substr(4)).has_value();
}

base::Result<std::string> odfText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto pkg = openZip(in);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  // The encrypted members' bytes would read as broken XML or as no text.
  auto encrypted = hasEncryptedMembers(*pkg);
  if (!encrypted) return base::Fail(std::move(encrypted.error()));
  if (*encrypted) return base::Fail(base::MakeError(std::string(kNeedsPassword)));
  auto content = member(*pkg, kContent);
  if (!content) return base::Fail(std::move(content.error()));
  if (!*content) return base::Fail(base::Errorf("not an OpenDocument file: no {}", kContent));
  odfResult read = odfXML(in, **content);
  if (!read.status) return base::Fail(std::move(read.status.error()));
  return std::move(read.text);
}

// The single-file forms are walked whole: metadata, settings, styles and
// master pages give their character data like the body does.
base::Result<std::string> flatODFText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  odfResult read = odfXML(in, in.data);
  if (!read.status) return base::Fail(std::move(read.status.error()));
  return std::move(read.text);
}

}  // namespace extract
