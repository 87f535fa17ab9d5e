/*
 * Finds the outside programs and reports on them. Each lookup asks the search path first and
 * expands the install patterns only when that fails; the platform-specific part is left to
 * searchPath, expandPattern and the two place lists. What comes out is a plain struct of paths,
 * and the report is built from that struct alone.
 */
#include "extract/helpers/helpers.h"

#include <algorithm>

#include <fmt/format.h>

#include "extract/helpers/helpers_places.h"

namespace extract {
namespace {

std::string describeOne(std::string_view display, const std::string& path, std::string_view unread) {
  // The width 11 is the length of "LibreOffice", the longest of the four names, so the second
  // column lines up.
  if (!path.empty()) return fmt::format("{:<11} {}", display, path);
  return fmt::format("{:<11} not found \u2014 {} are skipped", display, unread);
}

}  // namespace

std::vector<std::string> Helpers::Describe() const {
  return {
      describeOne("LibreOffice", Office,
                  "Word 97\u20132003, Excel 97\u20132003, PowerPoint 97\u20132003, Pages, Numbers, Keynote and "
                  "similar files"),
      describeOne("Tesseract", Tesseract, "images and scanned PDFs"),
      describeOne("pdftotext", PdfToText, "PDFs the built-in reader cannot parse"),
      describeOne("pdftoppm", PdfToPPM, "scanned PDFs (Tesseract needs their pages as images)"),
  };
}

std::string find(std::string_view name, const std::vector<std::string>& patterns) {
  if (auto found = searchPath(name); !found.empty()) return found;
  for (const auto& pattern : patterns) {
    auto matches = expandPattern(pattern);
    // The first pattern with a match ends the search, even if a later one would give a higher
    // version.
    if (matches.empty()) continue;
    // Among several installed versions, the folder that sorts last wins.
    return *std::max_element(matches.begin(), matches.end());
  }
  return "";
}

Helpers FindHelpers() {
  Helpers h;
  h.Office = find("soffice", officePlaces());
  h.Tesseract = find("tesseract", tesseractPlaces());
  h.PdfToText = find("pdftotext", {});
  h.PdfToPPM = find("pdftoppm", {});
  return h;
}

}  // namespace extract
