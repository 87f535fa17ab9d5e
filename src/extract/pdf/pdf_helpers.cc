#include "base/paths.h"
#include "base/text.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"

#include <algorithm>
#include <system_error>

namespace extract {
namespace {

base::Error noText(std::string_view why) {
  base::Error err = ErrNoText();
  err.message = fmt::format("{}: {}", err.message, why);
  return err;
}

// The page images pdftoppm wrote, in page order: it pads the numbers with
// zeros to the width of the largest, so byte order is page order.
base::Result<std::vector<std::filesystem::path>> pageImages(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = base::PathText(it->path().filename());
    if (file.starts_with("page-") && file.ends_with(".png")) pages.push_back(it->path());
  }
  if (ec) return base::Fail(base::Errorf("listing {}: {}", base::PathText(folder), ec.message()));
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

base::Result<std::string> pdfWithHelpers(const Input& in) {
  TKB_TRY(in.ctx.Err());
  const Helpers& h = in.options.Helpers;
  const bool can_ocr = !h.Tesseract.empty() && !h.PdfToPPM.empty();
  if (h.PdfToText.empty() && !can_ocr) {
    return base::Fail(
        noText("no text layer the built-in reader can use; Poppler (pdftotext) or Tesseract with pdftoppm "
               "would read it"));
  }
  auto dir = workDir();
  if (!dir) return base::Fail(std::move(dir.error()));
  auto input = writeInput(dir->path(), in.name, in.data);
  if (!input) return base::Fail(std::move(input.error()));
  // One limit for the whole chain: a document that made pdftotext take it
  // all gets no fresh one for pdftoppm and every page's recognition.
  HelperTime time;

  if (!h.PdfToText.empty()) {
    auto text = run(in.ctx, dir->path(), h.PdfToText, {"-enc", "UTF-8", base::PathText(*input), "-"}, time);
    if (text && !base::TrimSpace(*text).empty()) return text;
    // Its failure is not reported: recognition may still read the pages.
    TKB_TRY(in.ctx.Err());
  }
  if (!can_ocr) return base::Fail(noText("a scanned PDF needs Tesseract and pdftoppm"));

  TKB_TRY(run(in.ctx, dir->path(), h.PdfToPPM,
              {"-r", "300", "-gray", "-png", "-l", "500", base::PathText(*input), base::PathText(dir->path() / "page")},
              time));
  auto pages = pageImages(dir->path());
  if (!pages) return base::Fail(std::move(pages.error()));
  std::string text;
  for (const auto& page : *pages) {
    auto page_text = ocr(in.ctx, dir->path(), page, in.options, time);
    if (!page_text) return page_text;
    text += *page_text;
    text += "\n\n";
  }
  return text;
}

}  // namespace extract
