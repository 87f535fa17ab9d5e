// EPUB books: the container file names the package document, whose manifest
// and spine give the book's documents in reading order; each is read as
// HTML. Navigation, style sheets, images and metadata are read only when the
// spine lists them.

#include "base/text.h"
#include "extract/package/package.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace extract {
namespace {

constexpr std::string_view kContainer = "META-INF/container.xml";

// A member's content, or nullopt when it is absent or cannot be read: the
// book is read around such gaps. Only errors that end the whole document
// (cancellation, the package's inflation budget) come back as errors.
base::Result<std::optional<std::string>> fetch(Package& pkg, std::string_view name) {
  if (name.empty()) return std::optional<std::string>{};
  auto content = member(pkg, name);
  if (!content) {
    if (stopsDocument(content.error())) return base::Fail(std::move(content.error()));
    return std::optional<std::string>{};
  }
  return std::move(*content);
}

// The folder the package document's references start from: its path up to
// the last '/', or "." at the top of the package.
std::string_view baseDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

struct Spine {
  std::unordered_map<std::string, std::string> manifest;  // item id to member name
  std::vector<std::string> order;                         // idrefs in reading order
};

}  // namespace

base::Result<std::string> epubText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto pkg = openZip(in);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  CancelCheck cancel(in.ctx);

  auto container = fetch(*pkg, kContainer);
  if (!container) return base::Fail(std::move(container.error()));
  if (!*container) return base::Fail(base::Errorf("not an EPUB: no {}", kContainer));
  std::string root;
  // A broken container file still names the package document when the
  // rootfile came before the break.
  auto walked = walkXML(**container, [&](const xmlEvent& ev) -> base::Status {
    if (ev.start && ev.name == "rootfile" && root.empty()) root = ev.get("full-path");
    return cancel();
  });
  if (!walked && stopsDocument(walked.error())) return base::Fail(std::move(walked.error()));

  auto opf = fetch(*pkg, root);
  if (!opf) return base::Fail(std::move(opf.error()));
  if (!*opf) return base::Fail(base::Errorf("not an EPUB: no package document {}", base::Quote(root)));
  const std::string_view base = baseDirectory(root);
  Spine spine;
  // A package document of a few megabytes can list tens of millions of
  // items, each costing more in memory than in the file; no real book has
  // more documents than a package has members.
  const auto tooMany = [] {
    return unsupported(fmt::format("a book that lists more than {} documents", base::Grouped(kMaxArchiveEntries)));
  };
  walked = walkXML(**opf, [&](const xmlEvent& ev) -> base::Status {
    if (ev.start && ev.name == "item") {
      if (spine.manifest.size() >= kMaxArchiveEntries) return base::Fail(tooMany());
      spine.manifest.insert_or_assign(std::string(ev.get("id")), resolveTarget(base, ev.get("href")));
    } else if (ev.start && ev.name == "itemref") {
      if (spine.order.size() >= kMaxArchiveEntries) return base::Fail(tooMany());
      spine.order.emplace_back(ev.get("idref"));
    }
    return cancel();
  });
  if (!walked && walked.error().Is(base::Code::Unsupported)) return base::Fail(std::move(walked.error()));
  if (!walked && stopsDocument(walked.error())) return base::Fail(std::move(walked.error()));

  // A spine may list one small document a million times: the text is
  // bounded like every packaged reader's.
  const auto limit = static_cast<std::size_t>(maxBytes(in.options));
  std::string text;
  for (const std::string& idref : spine.order) {
    TKB_TRY(in.ctx.Err());
    const auto item = spine.manifest.find(idref);
    if (item == spine.manifest.end()) continue;
    auto doc = fetch(*pkg, item->second);
    if (!doc) return base::Fail(std::move(doc.error()));
    if (!*doc) continue;
    const Input page{.ctx = in.ctx,
                     .name = item->second,
                     .data = **doc,
                     .options = in.options,
                     .depth = in.depth,
                     .inflated = in.inflated};
    auto html = htmlText(page);
    if (!html) {
      if (stopsDocument(html.error())) return base::Fail(std::move(html.error()));
      continue;
    }
    text += *html;
    text += "\n\n";
    if (text.size() > limit) return base::Fail(textGrowsPast(static_cast<std::int64_t>(limit)));
  }
  return text;
}

}  // namespace extract
