#include "base/files.h"
#include "base/paths.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"

namespace extract {

std::string_view officeTarget(std::string_view ext) {
  static constexpr std::string_view kSheets[] = {"xls", "xlt", "xlsb", "numbers", "sxc"};
  static constexpr std::string_view kSlides[] = {"ppt", "pps", "pot", "key", "sxi"};
  // A drawing or a publication has no word-processing export; a PDF keeps
  // the text of its shapes and frames, and the PDF reader reads it.
  static constexpr std::string_view kDrawings[] = {"vsd", "vsdx", "vdx", "pub", "odg", "fodg", "cdr", "wpg"};
  for (auto e : kDrawings) {
    if (e == ext) return "pdf";
  }
  for (auto e : kSheets) {
    if (e == ext) return "xlsx";
  }
  for (auto e : kSlides) {
    if (e == ext) return "pptx";
  }
  return "docx";
}

base::Result<std::string> officeConvert(const base::Context& ctx, std::string_view name,
                                        std::string_view data, const Options& options) {
  auto dir = workDir();
  if (!dir) return base::Fail(std::move(dir.error()));
  auto input = writeInput(dir->path(), name, data);
  if (!input) return base::Fail(std::move(input.error()));
  const std::string target(officeTarget(Ext(name)));
  // A fresh profile per conversion: parallel conversions would otherwise
  // fight over one, and the user's own is never touched.
  const std::vector<std::string> args = {
      "-env:UserInstallation=" + fileURL(base::PathText(dir->path() / "profile")),
      "--headless",
      "--norestore",
      "--convert-to",
      target,
      "--outdir",
      base::PathText(dir->path()),
      base::PathText(*input),
  };
  TKB_TRY(run(ctx, dir->path(), options.Helpers.Office, args));
  // The suite exits successfully without writing anything when it has no
  // export of this kind for what it found in the file.
  // The reason names neither our private folder nor the file's copy in it.
  auto converted = base::ReadWholeFile(dir->path() / ("input." + target));
  if (!converted) {
    if (converted.error().Is(base::Code::NotFound)) {
      return base::Fail(base::Errorf("LibreOffice did not convert it: it wrote no {} file", target));
    }
    return base::Fail(base::Errorf("LibreOffice did not convert it: reading the {} file it wrote failed", target));
  }
  return converted;
}

base::Result<std::string> readConverted(const base::Context& ctx, std::string_view target,
                                        std::string_view bytes, const Options& options) {
  const Format* row = formatIndex().find(target);
  if (row == nullptr || row->read == nullptr) {
    return base::Fail(unsupported(fmt::format("no reader for {} yet", row ? row->family : target)));
  }
  const std::string name = "input." + std::string(target);
  return row->read(Input{.ctx = ctx, .name = name, .data = bytes, .options = options});
}

base::Result<std::string> officeToText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto converted = officeConvert(in.ctx, in.name, in.data, in.options);
  if (!converted) return converted;
  return readConverted(in.ctx, officeTarget(Ext(in.name)), *converted, in.options);
}

base::Result<std::string> viaOffice(const Input& in) {
  TKB_TRY(in.ctx.Err());
  if (in.options.Helpers.Office.empty()) {
    return base::Fail(
        unsupported(fmt::format("a .{} file needs LibreOffice, which is not installed here", Ext(in.name))));
  }
  return officeToText(in);
}

}  // namespace extract
