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

// The most memory one helper run may take, in address space: what a
// program reserves counts, not only what it touches, so the margin is wide.
// Measured here: the office suite converting a small Word document reserves
// about 0.5 GiB, Tesseract about 170 MiB for a page at 300 dpi, pdftoppm
// about 40 MiB. A program past it fails to allocate and stops, instead of
// taking the machine's memory (a small PDF whose text stream inflates to a
// gigabyte took pdftotext to 8 GB).
inline constexpr std::size_t kHelperMemory = std::size_t{4} << 30;

// kHelperLimit, or the shorter limit a test set.
std::chrono::milliseconds helperLimit();

// The time one document has for its helper runs. Every run for the document
// draws on the same helperLimit(), started when this is made, so that a
// chain of fallbacks (pdftotext, then pdftoppm and Tesseract page by page)
// cannot spend that limit once per step. One document, one thread.
class HelperTime {
 public:
  HelperTime();
  std::chrono::milliseconds limit() const { return limit_; }
  base::Clock::time_point end() const { return end_; }
  // Whether a run has drawn on it already.
  bool drawn() const { return drawn_; }
  void draw() { drawn_ = true; }

 private:
  std::chrono::milliseconds limit_;
  base::Clock::time_point end_;
  bool drawn_ = false;
};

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

// Runs `program` with `args` in `folder`, under kHelperMemory and until the
// end of `time` (a limit of its own when none is given), and returns its
// standard output. Errors, with the program's base file name P:
// - its time is up: "P took over 3m0s" (Code::Deadline); when an earlier run
//   drew on the same time, "P stopped: the helper programs took over 3m0s
//   for this document" (Code::Deadline);
// - it failed and complained of memory: "P ran out of memory (it may take
//   4 GiB): exit status N: " + the complaint's last line;
// - the caller's context ended: "P: " + the context's error, with its code;
// - it failed and complained on standard error: "P: exit status N: " + the
//   complaint's last line;
// - it could not be started, failed silently or wrote too much: "P: " + why.
base::Result<std::string> run(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::string& program, const std::vector<std::string>& args);
base::Result<std::string> run(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::string& program, const std::vector<std::string>& args, HelperTime& time);

// `text` without any mention of `folder`, the private folder a helper ran
// in: "open /tmp/tolvo-kb-1/input.doc: gone" gives "open input.doc: gone".
std::string withoutFolder(std::string text, std::string_view folder);

// The last line of a program's output, white space trimmed.
std::string lastLine(std::string_view output);

// A file URL for `path`: backslashes become "/", a "/" is put in front of a
// path that lacks one, and bytes outside letters, digits and "-._~/:" are
// percent-escaped. C:\Temp\x gives file:///C:/Temp/x.
std::string fileURL(std::string_view path);

// Recognises the text of `image` (a file in `folder`) with Tesseract in the
// languages of `options` ("tur+eng" when none are set); when that fails and
// the languages were not exactly "eng", once more with "eng" alone. Both
// runs draw on `time`.
base::Result<std::string> ocr(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::filesystem::path& image, const Options& options, HelperTime& time);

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
