/*
 * Reads an image's text with Tesseract: viaOCR puts the bytes in a private folder and starts the
 * clock, and ocr makes one or two runs there, taking the text from standard output.
 */
#include "base/paths.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"

namespace extract {

base::Result<std::string> ocr(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::filesystem::path& image, const Options& options, HelperTime& time) {
  const std::string languages = options.OCRLanguages.empty() ? "tur+eng" : options.OCRLanguages;
  const auto& tesseract = options.Helpers.Tesseract;
  auto text = run(ctx, folder, tesseract, {base::PathText(image), "stdout", "-l", languages}, time);
  // A language whose data is not installed fails the whole run; English
  // comes with every installation.
  if (!text && languages != "eng" && !ctx.Done()) {
    // This run has only the time the first one left, and its result replaces the first error even
    // when it fails too.
    text = run(ctx, folder, tesseract, {base::PathText(image), "stdout", "-l", "eng"}, time);
  }
  return text;
}

base::Result<std::string> viaOCR(const Input& in) {
  TKB_TRY(in.ctx.Err());
  if (in.options.Helpers.Tesseract.empty()) {
    return base::Fail(unsupported("an image needs Tesseract to be read, which is not installed here"));
  }
  // Has to outlive the ocr call, since the image is removed with it.
  auto dir = workDir();
  if (!dir) return base::Fail(std::move(dir.error()));
  auto image = writeInput(dir->path(), in.name, in.data);
  if (!image) return base::Fail(std::move(image.error()));
  HelperTime time;
  return ocr(in.ctx, dir->path(), *image, in.options, time);
}

}  // namespace extract
