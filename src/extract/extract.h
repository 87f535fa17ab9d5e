#pragma once

// The one door into text extraction: a file (or bytes in memory) goes in, its
// text in a light markup comes out as one or more Parts. The format is chosen
// by the file name's extension; a name with no known extension is sniffed.
//
// Every refusal phrased here carries base::Code::Unsupported ("unsupported")
// or base::Code::NoText ("no text in it") and its message begins with that
// sentinel's text, so callers test the code and may show the message as the
// reason. Errors of the file system and of the format readers come back
// unchanged. All functions are safe to call from any number of threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "extract/helpers/helpers.h"

namespace extract {

// The size limit when Options::MaxBytes is zero or below.
inline constexpr std::int64_t kDefaultMaxBytes = std::int64_t{256} << 20;

struct Options {
  ::extract::Helpers Helpers;
  // Largest file, and largest archive member, that is read; see maxBytes.
  std::int64_t MaxBytes = 0;
  // Language list for text recognition; empty means the default set.
  std::string OCRLanguages;
  // How long one file's reading may take in all, helper programs included;
  // zero means kDocumentLimit.
  std::chrono::milliseconds TimeLimit{0};
};

// Longer than the helpers' own limit (kHelperLimit), so that a helper that
// takes too long is named as such; this one catches what they do not: a
// reader of ours on a slow path, or a container of many slow members.
inline constexpr std::chrono::minutes kDocumentLimit{5};

// MaxBytes when above zero, else kDefaultMaxBytes.
std::int64_t maxBytes(const Options& options);

// One extracted document. A plain file gives exactly one Part with an empty
// Name; members of containers are named by their path inside it, nested
// containers joined with "!/". When Err is set, Text is empty and the other
// members of the same container are still returned.
struct Part {
  std::string Name;
  std::string Text;
  std::optional<base::Error> Err;
};

// The two sentinels: "unsupported" (not read on principle: no reader, too
// large, nested too deep, helper missing) and "no text in it" (nothing but
// white space came out).
base::Error ErrUnsupported();
base::Error ErrNoText();

// Reads the file at `path` and extracts it. A file larger than the limit is
// refused with "unsupported: N MiB is over the M MiB limit"; one whose
// reading takes longer than its time limit with "unsupported: reading it
// took over 5m0s"; one that needs more memory than the system gives fails
// with "reading it ran out of memory", and the caller goes on.
base::Result<std::vector<Part>> File(const base::Context& ctx, const std::filesystem::path& path,
                                     const Options& options);

// The refusal File makes for a file of `size` bytes, for callers that read
// the file themselves before handing its bytes to Bytes.
base::Status CheckSize(std::int64_t size, const Options& options);

// The same for bytes already in memory; `name` supplies the extension.
base::Result<std::vector<Part>> Bytes(const base::Context& ctx, std::string_view name,
                                      std::string_view data, const Options& options);
// The same, taking the bytes in `buffer` over where that spares a copy: a
// plain text file is decoded and cleaned in the buffer's own storage, which
// then holds the Part's text, and `buffer` is left empty. For other formats
// the bytes are read as they are and `buffer` is left alone. A caller that
// hands the Part's Text back as its buffer next time keeps one buffer for
// all its files.
base::Result<std::vector<Part>> BytesInPlace(const base::Context& ctx, std::string_view name,
                                             std::string& buffer, const Options& options);

// Whether the extension of `file_name` has a reader (built-in, container or
// helper program). Files without one are only read when asked for explicitly.
bool Known(std::string_view file_name);

// The extensions for a listing of formats, each sorted by byte order and
// each extension in exactly one list.
struct SupportedFormats {
  std::vector<std::string> Builtin;     // read here
  std::vector<std::string> WithHelper;  // read only with a helper program
};
SupportedFormats Supported();

// Where the built-in PDF reader's program is looked for (beside our own
// executable, or where an install puts it: ../libexec/tolvo-kb from the
// tool's folder), whether or not it is there; empty when this build has no
// PDF reader of its own and every PDF goes to the helper programs.
std::filesystem::path PdfReaderProgram();

// The lower-case extension of the last path element without its dot; empty
// when the element has no dot or ends with one. Backslashes count as "/".
std::string Ext(std::string_view name);

}  // namespace extract
