#pragma once

// Discovery of candidate files: the sync command's PATHs become one list of
// files sorted by document name, filtered by the hidden rule, the folders
// that are never entered, lock and system files, include and exclude
// patterns and the known formats. Also file digests and path containment.
//
// walk and under run on one thread; hashFile may run on many at once.

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "kbsync/digest.h"
#include "kbsync/globs.h"
#include "kbsync/walk_dir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kbsync {

// One candidate file.
struct file {
  std::string abs;   // absolute path in the platform's form; the ledger's File
  std::string name;  // document name
  std::int64_t size = 0;
  base::TimePoint mtime{};
  // The file the walk found at `abs`: what is read later must be that very
  // file, not one put there since (a link to the user's configuration).
  fileIdentity id{};
  // Opened through a link at the end of `abs`: only a PATH named as such.
  bool follow_link = false;
};

// The candidates of a run, kept compact: paths and names go into large
// blocks (a name that ends its path is not stored twice), and each file
// takes a record of 48 bytes. Indexing gives an owned copy (`file`); `at`
// gives views into the list, valid as long as it lives.
class fileList {
 public:
  struct entry {
    std::string_view abs, name;
    std::int64_t size = 0;
    base::TimePoint mtime{};
    fileIdentity id{};
    bool follow_link = false;
  };

  class iterator {
   public:
    iterator(const fileList* list, std::size_t i) : list_(list), i_(i) {}
    file operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const fileList* list_;
    std::size_t i_;
  };

  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  entry at(std::size_t i) const;
  file operator[](std::size_t i) const;
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  void add(std::string_view abs, std::string_view name, std::int64_t size, base::TimePoint mtime,
           fileIdentity id = {}, bool follow_link = false);
  // Orders the files by name, byte by byte; equal names keep their order.
  void sortByName();
  // The first index whose name is not below `name` (the list sorted).
  std::size_t lowerBound(std::string_view name) const;

 private:
  struct rec {
    const char* abs;
    std::uint32_t abs_len;   // kFollowLink set: the entry's follow_link
    std::uint32_t name_len;  // kNameApart set: the name follows the path, else it ends the path
    std::int64_t size;
    std::int64_t mtime_ns;
    fileIdentity id;
  };
  static constexpr std::uint32_t kNameApart = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kFollowLink = std::uint32_t{1} << 31;
  std::string_view nameOf(const rec& r) const;
  char* room(std::size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::vector<rec> recs_;
};

// What the walk saw of one PATH.
struct rootSeen {
  // The file system it lies on: the device of its status (on Windows the
  // volume serial number), as fileIdentity::device.
  std::uint64_t device = 0;
  bool folder = false;
  std::size_t files = 0;  // candidates found under it
};

struct Walked {
  fileList files;                  // sorted by name, byte by byte; equal names in the order met
  std::vector<std::string> roots;  // the absolute form of every PATH, in the order given
  std::vector<rootSeen> seen;      // of each of `roots`, in their order
  // Absolute paths of folders that could not be listed and of entries whose
  // status could not be read, in the order met. What lies under them may
  // still exist, so it must not be taken for gone.
  std::vector<std::string> unread;
  // Files that are no candidates only because no format here reads them
  // (no --include given), by extension in lower case ("" for none).
  std::map<std::string, std::int64_t> passedOver;
};

// Receives a problem met on the way: an absolute path or a document name,
// and what is wrong with it.
using WarnFunc = std::function<void(const std::string& name, const std::string& detail)>;

// Walks `roots` (files and folders as the user wrote them). A PATH given
// twice (the same once made absolute and clean) counts once, also when
// names are formed. A pattern that does not compile, a PATH inside another
// PATH, or a PATH that cannot be made absolute or whose status cannot be
// read, ends the walk with an error. A folder inside a tree (or a
// PATH) that cannot be listed becomes a warning, an entry whose status
// cannot be read is passed over without one; both are listed in `unread`
// and the walk goes on. Links inside a tree
// are never followed; a PATH that is a link is.
base::Result<Walked> walk(const WarnFunc& warn, const std::vector<std::string>& roots,
                          const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                          bool hidden);

// Whether the document `name` is a candidate: hidden names only with
// `hidden`, never lock, backup or system files, never what an exclude
// pattern matches (on the whole name or its last element); then, without
// include patterns, only names of a known format, else only what an include
// pattern matches.
bool wanted(std::string_view name, const std::vector<glob>& include, const std::vector<glob>& exclude,
            bool hidden);

// Whether the walk goes into a folder named `name` (the last element
// alone); a watch watches only those.
bool entered(std::string_view name, bool hidden);

// Whether a file named `base` (the last element alone) is never a
// candidate, whatever the patterns: hidden files without `hidden`, lock,
// backup and system files. A change to one needs no sync.
bool neverCandidate(std::string_view base, bool hidden);

// The same, telling apart a name passed over only because no format here
// reads it (no include patterns given) from one passed over by the rules.
enum class verdict { wanted, unwanted, unknownFormat };
verdict judge(std::string_view name, const std::vector<glob>& include, const std::vector<glob>& exclude,
              bool hidden);

// "sha256:" and the SHA-256 of the file's content in lower-case hex, read in
// one pass without holding the file in memory. Only a regular file is read
// (see openRegular). Errors of opening and reading come back as the
// system's; a cancelled context stops between reads.
base::Result<std::string> hashFile(const base::Context& ctx, const std::string& path);
// The same for a candidate: opened as `f.follow_link` says, and only when it
// is still the file the walk found (see openCandidate).
base::Result<std::string> hashFile(const base::Context& ctx, const fileList::entry& f);
// The SHA-256 of `data` into `out`; false when the library cannot make it.
bool sha256Of(std::string_view data, digestBytes& out);

// Opens candidate `f` for reading: through a link at its end only when
// `f.follow_link`, and only when the file there is the one the walk found
// (when the walk told its identity). Errors: those of openRegular, and
// "open PATH: replaced since its folder was listed; the next run looks at
// it again" when another file took its place. `replaced` tells whether the
// error is that another file or a link took the place of the one found.
base::Result<openFile> openCandidate(const fileList::entry& f, bool& replaced);

// The content of a file and the digest of exactly those bytes.
struct hashedBytes {
  std::string data;
  std::string digest;
};

class openFile;

// Reads `f` to its end and hashes what was read. Reading stops one byte
// past the size the file had when opened: a file that grows meanwhile is
// being written, which openFile::unchanged tells the caller. A cancelled
// context stops between reads.
base::Result<hashedBytes> readHashed(const base::Context& ctx, openFile& f);
// The same into `data`, whose storage is reused; returns the digest. On an
// error `data` holds whatever was read.
base::Result<std::string> readHashedInto(const base::Context& ctx, openFile& f, std::string& data);
// The same without the digest.
base::Status readInto(const base::Context& ctx, openFile& f, std::string& data);

// The last element of `path`: what follows its last separator ("/", on
// Windows "\\" as well), or all of it.
std::string_view baseName(std::string_view path);

// Whether `path` equals one of `roots` or lies below one: the root without
// trailing separators, then one separator, then anything. Byte by byte,
// letter case counting; nothing is made canonical first.
bool under(std::string_view path, const std::vector<std::string>& roots);

}  // namespace kbsync
