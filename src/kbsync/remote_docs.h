#pragma once

// The documents a collection's manifest lists, kept for the lookups of a
// sync run in little memory: every name once, in one buffer; a digest of
// the usual form as its 32 bytes; one slot of an open-addressing table per
// name. A million documents take about 100 MB less than a map of strings.
//
// Filled through ManifestSink on one thread, then sealed; after that only
// read, by any number of threads at once.

#include "base/text.h"
#include "kbsync/api.h"
#include "kbsync/digest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kbsync {

class remoteDocs final : public ManifestSink {
 public:
  void Expect(std::size_t answer_bytes) override;
  void Document(const RemoteDocView& d) override;
  void Restart() override;

  // Builds the lookup table: call once, after the last Document and before
  // the first lookup. Of two listings of one name the later stands.
  void seal();

  // The number of distinct names listed.
  std::size_t size() const { return names_; }

  // Whether `name` is listed with `digest`.
  bool lists(std::string_view name, const digestValue& digest) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Whether some listed name begins with `name` and "!/": the manifest lists
  // members of a container of that name.
  bool listsUnder(std::string_view name) const;
  // The names listed that begin with `name` and "!/" (members of members
  // too), each once, in the order listed.
  std::vector<std::string_view> namesUnder(std::string_view name) const;
  // The chunk count listed for `name`; 0 when it is not listed.
  int chunks(std::string_view name) const;

 private:
  struct rec {
    std::uint64_t at = 0;  // the name in text_, followed by a digest of another form
    std::uint32_t name_len = 0;
    std::uint32_t odd_len = 0;  // length of that digest
    std::int32_t chunks = 0;
    bool usual = false;  // the digest is in `digest`, not in text_
    digestBytes digest{};
  };

  std::string_view nameOf(const rec& r) const { return std::string_view(text_).substr(r.at, r.name_len); }
  std::string_view oddOf(const rec& r) const {
    return std::string_view(text_).substr(r.at + r.name_len, r.odd_len);
  }
  const rec* find(std::string_view name) const;

  std::string text_;
  std::vector<rec> recs_;
  std::vector<std::uint32_t> slots_;  // index into recs_ plus one; 0 is empty
  std::size_t names_ = 0;
  // Every name that a listed name continues with "!/", from the rare names
  // of members, and the indices of those listed names.
  std::unordered_map<std::string, std::vector<std::uint32_t>, base::TextHash, std::equal_to<>> containers_;
};

}  // namespace kbsync
