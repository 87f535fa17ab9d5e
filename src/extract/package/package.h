#pragma once

// Zip packages held in memory and the XML walk that every packaged format
// reads through: Word documents, workbooks, presentations, OpenDocument
// files, EPUB books and zip archives. Only code in this folder includes this
// header.
//
// The XML walk is our own pull tokenizer because no library met these rules
// (docs/dependencies.md). It is lenient in exactly four ways and strict
// otherwise:
//   - an entity reference XML does not define (&nbsp;), or a malformed one
//     (AT&T, &#xZZ;, &#0;), stays in the text exactly as written;
//   - an end tag that does not match the innermost open element first ends
//     that element (an invented end event) and is then matched again, so
//     starts and ends stay balanced; an end tag that matches nothing open is
//     an error;
//   - an attribute whose prefix is not declared gets the prefix itself as its
//     namespace;
//   - input that ends while elements are open is an error, delivered after
//     every event before it.
// A document type declaration is skipped unread: no entity is ever declared,
// expanded or fetched, so entity bombs and external entities cost nothing.
// Nesting depth costs heap, never stack.

#include "base/context.h"
#include "base/error.h"
#include "extract/builder.h"
#include "extract/package/zip_handles.h"
#include "extract/formats.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace extract {

// ---------------------------------------------------------------------------
// Packages

// The most one member may inflate to. Reading stops one byte past it.
inline constexpr std::int64_t kMaxMemberBytes = std::int64_t{512} << 20;
// The most all members read from one package may inflate to together. Zip
// entries may share their compressed data, so without it a small package
// listing one huge member many times (a presentation naming the same slide
// ten thousand times) would take hours.
inline constexpr std::int64_t kMaxPackageBytes = std::int64_t{2} << 30;
// The most everything read from one file may inflate to together: the
// members of its archives, nested ones included, and the parts of the
// packages among them. Without it an archive of ten thousand small packages
// would let each spend a package's budget.
inline constexpr std::int64_t kMaxArchiveBytes = std::int64_t{2} << 30;

struct ZipEntry {
  // The stored name, a '/'-separated path compared exactly as stored. Names
  // that are not valid UTF-8 come as libzip guesses them (CP437 converted).
  std::string name;
  // The uncompressed size the archive declares; nothing enforces it.
  std::uint64_t size = 0;
  // The size of its data in the archive as the directory declares it. Entries
  // never share data in an archive that was written honestly, so these add up
  // to less than the archive's own size.
  std::uint64_t compressed = 0;
  // Marked a folder by its attributes (MS-DOS or Unix); a name ending in '/'
  // is one too, whatever this says.
  bool directory = false;
};

// A zip archive opened over bytes in memory that the caller keeps alive and
// unchanged for the package's whole life. Not safe for concurrent use.
class Package {
 public:
  // Entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The index of the first entry named exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const;
  // Bytes inflated by readMember so far.
  std::int64_t inflated() const { return inflated_; }

 private:
  friend base::Result<Package> openZip(std::string_view data, std::int64_t budget, Inflated* shared);
  friend base::Result<std::string> readMember(Package& pkg, std::size_t index, std::int64_t limit);

  ZipArchive zip_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t> first_;
  std::int64_t inflated_ = 0;
  std::int64_t budget_ = kMaxPackageBytes;
  Inflated* shared_ = nullptr;
};

// Opens `data` as a zip archive; for data that is none, libzip's error ("not
// a zip archive", "premature end of file", ...). `budget` bounds what all
// members read from it may inflate to together; with `shared`, what they
// inflate to also counts there, against kMaxArchiveBytes.
base::Result<Package> openZip(std::string_view data, std::int64_t budget = kMaxPackageBytes,
                              Inflated* shared = nullptr);
// The package a reader was handed, counted with the file it came from.
base::Result<Package> openZip(const Input& in);

// The content of the first entry named exactly `name` (no case folding, no
// slash conversion); nullopt when there is none; readMember's errors.
base::Result<std::optional<std::string>> member(Package& pkg, std::string_view name);

// The inflated content of entry `index`. Errors: "<name> is encrypted",
// "<name> uses an unsupported compression method", libzip's read errors
// (damaged data, a checksum that does not match) as "<name>: <reason>", and
// "<name> inflates past <limit> MiB" once `limit` + 1 bytes came out, however
// small the declared size. Once the members read from the package together
// would pass its budget: "unsupported: the package inflates past 2048 MiB at
// <name>"; once the file's shared count would pass kMaxArchiveBytes:
// "unsupported: the file inflates past 2 GiB at <name>" (both
// Code::Unsupported, so readers give up on the whole document). `limit`
// bounds one member: kMaxMemberBytes, or less for archive members.
base::Result<std::string> readMember(Package& pkg, std::size_t index, std::int64_t limit = kMaxMemberBytes);

// Entries named `prefix`, then a remainder without '/' that ends in a run of
// decimal digits and ".xml", in central-directory order sorted stably by the
// value of that run: slide2.xml before slide10.xml.
std::vector<std::string> numbered(const Package& pkg, std::string_view prefix);

// A relative reference resolved against the folder `dir` ("ppt/slides/",
// "xl"): a target beginning with '/' names a member from the package root and
// loses only that '/'; any other is joined to `dir` with '/', repeated slashes
// collapse, "." segments go and ".." removes the segment before it, or stays
// when there is none (so a target climbing out of the package matches no
// member). Never percent-decoded.
std::string resolveTarget(std::string_view dir, std::string_view target);

// The relationships of one part, targets resolved against the part's folder.
struct Relationships {
  std::unordered_map<std::string, std::string> byID;
  // Keyed by the last '/'-segment of the type URI: "notesSlide", "image".
  std::unordered_map<std::string, std::string> byType;
};

// The relationships of `part`, read from <dir>/_rels/<base>.rels. External
// targets are left out; a later relationship with the same key replaces an
// earlier one. Never fails: a missing or unreadable part gives empty maps,
// a broken one what was read before the break.
Relationships rels(Package& pkg, std::string_view part);

// ---------------------------------------------------------------------------
// XML

struct xmlAttr {
  // The namespace name the prefix is bound to; the prefix itself when it is
  // not declared; empty without a prefix.
  std::string_view ns;
  std::string_view name;   // local name
  std::string_view value;  // references resolved, white space normalised
};

// One event of a walk. Its views live until the next event is asked for.
struct xmlEvent {
  bool start = false;  // an element start
  bool end = false;    // an element end; an empty element gives both events
  // The element's local name, prefix dropped; empty for a text event.
  std::string_view name;
  // An element start's attributes in document order, namespace declarations
  // included (namespace "http://www.w3.org/2000/xmlns/" for xmlns:p).
  std::span<const xmlAttr> attrs;
  // A text event's character data (neither start nor end): references
  // resolved, CDATA sections included, line ends normalised to LF. White
  // space between elements comes as text events too.
  std::string_view text;

  // The first attribute with local name `local`, whatever its namespace.
  std::string_view get(std::string_view local) const;
  // The first attribute named "id" that has a namespace: the relationship
  // reference (r:id), not a plain id the element may also carry.
  std::string_view relID() const;
};

// A pull tokenizer over one XML document in memory; `data` must outlive it.
// Comments, processing instructions and the document type declaration give
// no events. When the XML declaration names an encoding other than UTF-8,
// the rest of the input is converted with decodeCharset first; a UTF-16
// byte-order mark converts the whole input.
class XMLReader {
 public:
  explicit XMLReader(std::string_view data);
  XMLReader(const XMLReader&) = delete;
  XMLReader& operator=(const XMLReader&) = delete;

  // Fills `ev` with the next event: true; false at the end of well-formed
  // input; or a syntax error "syntax error on line N: ...". After an error
  // or the end, it keeps answering the same.
  base::Result<bool> next(xmlEvent& ev);

 private:
  struct Open {
    std::string_view qname;
    std::string_view name;  // qname's local part
    std::size_t bindings;   // declared_.size() before this element's own
  };
  enum class Pending { None, CloseEmpty, EndTag };

  void prolog();
  base::Result<bool> fail(std::string_view what);
  base::Result<bool> readText(xmlEvent& ev);
  base::Result<bool> readStart(xmlEvent& ev);
  base::Result<bool> matchEnd(xmlEvent& ev);
  bool closeTop(xmlEvent& ev);
  std::string_view namespaceOf(std::string_view prefix);

  std::string converted_;
  std::string_view data_;
  std::size_t pos_ = 0;
  bool started_ = false;
  std::optional<base::Error> failed_;
  Pending pending_ = Pending::None;
  std::string_view end_tag_;  // the end tag still to match, for Pending::EndTag

  std::vector<Open> open_;
  // Namespace bindings in scope: prefix to its stack of names, innermost
  // last; declared_ logs prefixes in declaration order for undoing.
  std::unordered_map<std::string_view, std::vector<std::string>> ns_;
  std::vector<std::string_view> declared_;

  std::string text_;                 // decoded character data
  std::vector<xmlAttr> attrs_;       // the current start's attributes
  std::vector<std::string> values_;  // decoded attribute values, by index
};

// Walks `data`, calling `handler(const xmlEvent&)` for every event in
// document order. The handler returns base::Status (an error stops the walk
// and is returned as it is: cancellation, a text bound) or nothing. Returns
// at the end of the input, or with the first syntax error once every event
// before it was handled.
template <class Handler>
base::Status walkXML(std::string_view data, Handler&& handler);

// The message for a document that cannot be read without its password.
inline constexpr std::string_view kNeedsPassword = "encrypted: this file needs a password";

// Whether `data` is an Office Open XML document saved with a password: a
// compound file (not a zip archive) with the EncryptedPackage and
// EncryptionInfo streams.
bool isEncryptedOfficeFile(std::string_view data);

// Whether an OpenDocument package's manifest marks any member as encrypted.
// A package without a manifest has none; a manifest too large to read is
// its error.
base::Result<bool> hasEncryptedMembers(Package& pkg);

// Markup compatibility: an mc:AlternateContent element holds the same
// content several times, as mc:Choice elements for readers that know the
// namespaces each one Requires, and an mc:Fallback for the others (a text box
// as a shape and again as a legacy drawing). A reader that takes every
// branch reads such text twice. Fed every event of a walk, this tells which
// events lie in a branch not taken: the first Choice whose required
// namespaces are all known here, else the Fallback. Namespaces are known by
// their names, bound to prefixes anywhere in the part; an unbound prefix is
// not known. One per walk.
class AlternateContent {
 public:
  // Whether `ev` is to be passed over. Call it for every event, in order.
  bool skips(const xmlEvent& ev);

 private:
  bool understood(std::string_view requires_prefixes) const;

  struct Open {
    std::size_t depth;  // of the AlternateContent element
    bool taken = false;
  };
  std::vector<Open> open_;
  std::size_t depth_ = 0;      // elements open around the next event
  std::size_t skip_from_ = 0;  // depth of the branch being skipped; 0: none
  std::vector<std::pair<std::string, std::string>> prefixes_;  // prefix, namespace
};

// ---------------------------------------------------------------------------
// Readers of packaged formats

// Stops a reader's walk when its context ends or its text grows past the
// file size limit (maxBytes): a package that inflates a thousandfold, or a
// workbook repeating one huge shared string in every cell, must not turn
// into gigabytes of text. Call it after every event.
class TextGuard {
 public:
  explicit TextGuard(const Input& in);
  base::Status operator()(const out& b) {
    // Called for every event: the usual answer costs no call.
    if (!cancel_.Due() && b.size() <= limit_) return {};
    return check(b);
  }

 private:
  base::Status check(const out& b);
  CancelCheck cancel_;
  std::size_t limit_;
};

// TextGuard's refusal, for readers that collect their text otherwise:
// "unsupported: the text grows past <limit>".
base::Error textGrowsPast(std::int64_t limit);

// Whether `err` must end the whole document although it arose in a part whose
// errors the reader otherwise ignores: cancellation and refusals.
bool stopsDocument(const base::Error& err);

// ---------------------------------------------------------------------------

template <class Handler>
base::Status walkXML(std::string_view data, Handler&& handler) {
  XMLReader reader(data);
  xmlEvent ev;
  for (;;) {
    auto more = reader.next(ev);
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<Handler&, const xmlEvent&>>) {
      handler(ev);
    } else {
      TKB_TRY(handler(ev));
    }
  }
}

}  // namespace extract
