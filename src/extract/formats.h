#pragma once

// The table of formats: which reader reads which file extensions. Only code
// in this folder includes this header.
//
// Every format family is one row written out in formats.cc; nothing registers
// itself and nothing is chosen by the linker. A row whose reader is not built
// yet refuses with "unsupported: no reader for <family> yet". The table and
// its index are complete before the first lookup and only read afterwards, so
// any number of threads may extract at the same time without a lock.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "extract/extract.h"

namespace extract {

// Containers may hold containers, but only this deep, counting the outermost.
inline constexpr int kMaxNesting = 3;

// Bytes inflated from the members of every archive that one file holds,
// nested ones included. One count serves the whole nest, so that archives
// inside archives cannot each spend the archive limit again.
struct Inflated {
  std::int64_t bytes = 0;
};

// Everything a reader gets. The views point into the caller's data and live
// until the reader returns.
struct Input {
  const base::Context& ctx;
  // The document's name: the file's base name, or a member's path inside its
  // container. It gives the extension and names the document in messages.
  std::string_view name;
  std::string_view data;
  const Options& options;
  // 0 for a file on disk, one more for each container around the document.
  int depth = 0;
  // The storage behind `data` when the caller hands it over (see
  // BytesInPlace); null otherwise.
  std::string* owned = nullptr;
  // The count of the outermost archive around the document; null outside
  // archives. Containers pass it on to their members.
  Inflated* inflated = nullptr;
};

// A reader of one document: its bytes to text in the light markup.
using TextReader = base::Result<std::string> (*)(const Input& in);
// A container reader: one Part per member, each member read through
// extractNested.
using PartsReader = base::Result<std::vector<Part>> (*)(const Input& in);

// How a family is read, which decides where `formats` lists it.
enum class Via {
  Builtin,    // by our own code
  Container,  // by our own code, as several documents
  Helper,     // only by an external program
};

struct Format {
  // Names the family in messages: "no reader for Word documents yet".
  std::string_view family;
  std::span<const std::string_view> extensions;
  Via via = Via::Builtin;
  // The reader; for Via::Helper the program that reads the family. Null while
  // the reader is not built.
  TextReader read = nullptr;
  // For Via::Container instead of `read`.
  PartsReader parts = nullptr;
  // An external program tried when `read` fails or gives blank text; its
  // answer then stands, even blank. Null when there is none.
  TextReader fallback = nullptr;
  // Reads the document in the storage of its bytes when the caller hands
  // them over (Input::owned), where that spares a copy, and gives its text
  // cleaned already. Used instead of `read` and `fallback` then; null when
  // the family has no such reader.
  TextReader read_in_place = nullptr;
};

// The program's table of formats.
std::span<const Format> formats();

// Extensions to rows. Lookups are by the exact lower-case extension that Ext
// gives. Building it from rows that name one extension twice is a programming
// error that the table's own test catches.
class FormatIndex {
 public:
  // `unknown` reads binary files that no row knows when the office program
  // is installed; null while that reader is not built.
  explicit FormatIndex(std::span<const Format> rows, TextReader unknown = nullptr);
  // The row of `ext`, or null.
  const Format* find(std::string_view ext) const;
  TextReader unknown() const { return unknown_; }

 private:
  TextReader unknown_;
  std::unordered_map<std::string_view, const Format*> by_ext_;
};

// The index of formats(), built on first use.
const FormatIndex& formatIndex();

// An error that wraps ErrUnsupported: "unsupported: <detail>".
base::Error unsupported(std::string_view detail);
// The refusal of bytes named as plain text that are binary: unsupported,
// like bytes of an unknown extension that fail the same sniff, since what
// is wrong is the kind of file, not a lack of text in it.
base::Error notText();

// Checks the context only every so many calls, so that a reader's tight loop
// may ask on every step; the first call always checks.
class CancelCheck {
 public:
  explicit CancelCheck(const base::Context& ctx) : ctx_(ctx) {}
  base::Status operator()() {
    if (!Due()) return {};
    return Now();
  }
  // Counts a call and says whether this one is to check.
  bool Due() { return calls_++ % kEvery == 0; }
  // Checks now, counting nothing.
  base::Status Now() const { return ctx_.Err(); }

 private:
  static constexpr unsigned kEvery = 4096;
  const base::Context& ctx_;
  unsigned calls_ = 0;
};

// Extracts `in`. A container at kMaxNesting or deeper is refused.
base::Result<std::vector<Part>> extractDepth(const Input& in);

// The same against the given index; extractDepth uses formatIndex().
base::Result<std::vector<Part>> extractWith(const FormatIndex& index, const Input& in);

// Runs `read`, one file's whole reading, under the file's time limit
// (Options::TimeLimit) and turns what ends it there, or an allocation the
// system refused, into the file's outcome, so that a caller reading many
// files goes on with the next. The caller's own end (an interrupt) stays
// what it is.
base::Result<std::vector<Part>> withinLimits(
    const base::Context& ctx, const Options& options,
    const std::function<base::Result<std::vector<Part>>(const base::Context&)>& read);

// Reads one member of the container `container`. `member` is the member's
// cleaned name; it names the member's parts (see nest). A failure becomes
// one Part carrying the error rather than an error of the container.
std::vector<Part> extractNested(const Input& container, std::string_view member, std::string_view data);

// Puts `parts` under `name`: an empty Name becomes `name`, any other Name
// becomes `name` + "!/" + Name. With an error, the result is the one Part
// {name, error}.
std::vector<Part> nest(std::string_view name, base::Result<std::vector<Part>> parts);

// Text for a document that is not a container: the row's reader with its
// fallback, or sniffing when no row knows the extension.
base::Result<std::string> one(const FormatIndex& index, const Input& in, std::string_view ext);

}  // namespace extract
