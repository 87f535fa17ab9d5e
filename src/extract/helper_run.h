#pragma once

// Running the helper programs (the office suite, Tesseract, pdftotext,
// pdftoppm): each run in a private temporary folder, under a time limit,
// with errors that name the program and quote its last complaint. Only code
// in this folder includes this header. Every function may be called from any
// number of threads; each call works in its own folder.

#include "base/context.h"
#include "base/error.h"
#include "base/temp_dir.h"
#include "extract/extract.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace extract {

// How long one helper run may take.
inline constexpr std::chrono::seconds kHelperLimit{180};
// The most a helper may write to its standard output: more text than the
// largest file we read is no document anyone can send.
inline constexpr std::size_t kMaxHelperOutput = std::size_t{256} << 20;

// kHelperLimit, or the shorter limit a test set.
std::chrono::milliseconds helperLimit();

// Tests only: while this lives, helper runs (and the built-in PDF reader)
// are stopped after `limit` instead of kHelperLimit.
class HelperLimitForTest {
 public:
  explicit HelperLimitForTest(std::chrono::milliseconds limit);
  ~HelperLimitForTest();
  HelperLimitForTest(const HelperLimitForTest&) = delete;
  HelperLimitForTest& operator=(const HelperLimitForTest&) = delete;
};

// A new private folder "tolvo-kb-" + random suffix in the system's temporary
// folder; it is removed with everything in it when the owner goes.
base::Result<base::TempDir> workDir();

// Writes `data` to "input." + Ext(name) in `folder` (mode 0600) and returns
// its path; a name without an extension gives "input.".
base::Result<std::filesystem::path> writeInput(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view data);

// Runs `program` with `args` in `folder` and returns its standard output.
// Errors, with the program's base file name P:
// - its time is up: "P took over 3m0s" (Code::Deadline);
// - the caller's context ended: "P: " + the context's error, with its code;
// - it failed and complained on standard error: "P: exit status N: " + the
//   complaint's last line;
// - it could not be started, failed silently or wrote too much: "P: " + why.
base::Result<std::string> run(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::string& program, const std::vector<std::string>& args);

// The last line of a program's output, white space trimmed.
std::string lastLine(std::string_view output);

// A file URL for `path`: backslashes become "/", a "/" is put in front of a
// path that lacks one, and bytes outside letters, digits and "-._~/:" are
// percent-escaped. C:\Temp\x gives file:///C:/Temp/x.
std::string fileURL(std::string_view path);

// Recognises the text of `image` (a file in `folder`) with Tesseract in the
// languages of `options` ("tur+eng" when none are set); when that fails and
// the languages were not exactly "eng", once more with "eng" alone.
base::Result<std::string> ocr(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::filesystem::path& image, const Options& options);

// What the office suite converts a document into, by its extension: "xlsx"
// for spreadsheets, "pptx" for presentations, "docx" for everything else.
std::string_view officeTarget(std::string_view ext);

// Converts `data` (named `name`) with the office program into officeTarget's
// format and returns the converted file's bytes. The file missing afterwards
// is "LibreOffice did not convert it: " + the file error.
base::Result<std::string> officeConvert(const base::Context& ctx, std::string_view name,
                                        std::string_view data, const Options& options);

// Converted bytes read by the reader of the row of `target`, as a document
// named "input." + target.
base::Result<std::string> readConverted(const base::Context& ctx, std::string_view target,
                                        std::string_view bytes, const Options& options);

}  // namespace extract
