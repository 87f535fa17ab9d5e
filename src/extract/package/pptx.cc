// Presentations: every slide in the presentation's order under a heading
// "Slide N", the text of its shapes and tables, then its speaker notes.
// Masters, layouts, charts, diagrams and comments are not read, nor the
// text of fields (slide numbers, dates).

#include "extract/builder.h"
#include "extract/package/package.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace extract {
namespace {

constexpr std::string_view kPresentation = "ppt/presentation.xml";

// Member names of the slides in the presentation's order: from the
// presentation part through its relationships, or else the numbered slide
// members. Only cancellation is an error.
base::Result<std::vector<std::string>> slideList(Package& pkg, CancelCheck& cancel) {
  std::vector<std::string> slides;
  auto pres = member(pkg, kPresentation);
  if (pres && *pres) {
    const Relationships r = rels(pkg, kPresentation);
    auto st = walkXML(**pres, [&](const xmlEvent& ev) -> base::Status {
      if (ev.start && ev.name == "sldId") {
        const auto it = r.byID.find(std::string(ev.relID()));
        if (it != r.byID.end() && !it->second.empty()) slides.push_back(it->second);
      }
      return cancel();
    });
    if (!st && stopsDocument(st.error())) return base::Fail(std::move(st.error()));
  }
  if (slides.empty()) slides = numbered(pkg, "ppt/slides/slide");
  return slides;
}

// Walks one slide or notes part into `b`.
base::Status slideML(std::string_view part, out& b, TextGuard& guard) {
  bool in_text = false;
  int fields = 0;  // fld elements open around this point
  AlternateContent alternates;
  return walkXML(part, [&](const xmlEvent& ev) -> base::Status {
    if (alternates.skips(ev)) return guard(b);
    const std::string_view name = ev.name;
    if (ev.start) {
      if (name == "t") {
        in_text = true;
      } else if (name == "fld") {
        ++fields;
      } else if (name == "br") {
        b.newline();
      }
    } else if (ev.end) {
      if (name == "t") {
        in_text = false;
      } else if (name == "p") {
        b.newline();
      } else if (name == "sp") {
        b.para();
      } else if (name == "fld") {
        --fields;
      } else if (name == "tc") {
        b.tab();
      } else if (name == "tr") {
        b.newline();
      }
    } else if (in_text && fields == 0) {
      b.raw(ev.text);
    }
    return guard(b);
  });
}

}  // namespace

base::Result<std::string> pptxText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto pkg = openZip(in);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  CancelCheck cancel(in.ctx);
  auto slides = slideList(*pkg, cancel);
  if (!slides) return base::Fail(std::move(slides.error()));
  if (slides->empty()) return base::Fail(base::MakeError("not a presentation: no slides"));

  out b;
  TextGuard guard(in);
  // A missing or damaged slide is skipped, but keeps its number, so the
  // numbers stay those the presentation shows.
  for (std::size_t i = 0; i < slides->size(); ++i) {
    const std::string& name = (*slides)[i];
    TKB_TRY(guard(b));
    auto slide = member(*pkg, name);
    if (!slide) {
      if (stopsDocument(slide.error())) return base::Fail(std::move(slide.error()));
      continue;
    }
    if (!*slide) continue;
    b.heading(2);
    b.text(fmt::format("Slide {}", i + 1));
    b.para();
    if (auto st = slideML(**slide, b, guard); !st && stopsDocument(st.error())) {
      return base::Fail(std::move(st.error()));
    }
    slide->reset();

    const Relationships r = rels(*pkg, name);
    const auto notes_name = r.byType.find("notesSlide");
    if (notes_name != r.byType.end() && !notes_name->second.empty()) {
      auto notes = member(*pkg, notes_name->second);
      if (!notes && stopsDocument(notes.error())) return base::Fail(std::move(notes.error()));
      if (notes && *notes) {
        b.para();
        b.text("Notes:");
        b.newline();
        if (auto st = slideML(**notes, b, guard); !st && stopsDocument(st.error())) {
          return base::Fail(std::move(st.error()));
        }
      }
    }
    b.para();
  }
  b.newline();
  return b.String();
}

}  // namespace extract
