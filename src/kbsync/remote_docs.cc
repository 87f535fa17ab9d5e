/*
 * Gathers the listings of a manifest into one text buffer and fixed-size records, then indexes
 * them with a hash table of record numbers. Document appends, seal builds the table and the
 * container map, and lookups by name go through find, which reports nothing before the first seal.
 * Records hold offsets instead of pointers because the buffer may move while it grows.
 */
#include "kbsync/remote_docs.h"

#include "base/doc_name.h"

#include <bit>
#include <functional>

namespace kbsync {
namespace {

std::size_t hashName(std::string_view name) { return std::hash<std::string_view>()(name); }

}  // namespace

void remoteDocs::Expect(std::size_t answer_bytes) {
  // A listing takes well over 64 bytes of the answer, and its name less than
  // a third of them. Room that is reserved but never written costs address
  // space, not memory.
  recs_.reserve(answer_bytes / 64);
  text_.reserve(answer_bytes / 3);
}

void remoteDocs::Document(const RemoteDocView& d) {
  rec r;
  r.at = text_.size();
  r.name_len = static_cast<std::uint32_t>(d.Name.size());
  r.chunks = d.Chunks;
  r.usual = parseDigest(d.Digest, r.digest);
  text_.append(d.Name);
  // The text goes directly behind the name, where oddOf reads it: a 5-byte name at offset 100 puts
  // the digest at 105.
  if (!r.usual) {
    r.odd_len = static_cast<std::uint32_t>(d.Digest.size());
    text_.append(d.Digest);
  }
  recs_.push_back(r);
}

void remoteDocs::Restart() {
  text_.clear();
  recs_.clear();
}

bool remoteDocs::listsUnder(std::string_view name) const {
  return !containers_.empty() && containers_.contains(name);
}

std::vector<std::string_view> remoteDocs::namesUnder(std::string_view name) const {
  std::vector<std::string_view> out;
  auto members = containers_.find(name);
  if (members == containers_.end()) return out;
  for (const std::uint32_t i : members->second) {
    // A name listed twice is taken at its later listing only.
    const std::string_view member = nameOf(recs_[i]);
    // find returns the record that stands for the name, so comparing addresses drops the
    // superseded listing.
    if (find(member) == &recs_[i]) out.push_back(member);
  }
  return out;
}

void remoteDocs::seal() {
  // At least half the slots stay empty, which ends every probe here and in find, and a power of
  // two lets a mask wrap the index: 5 records give 10, rounded up to 16.
  const std::size_t n = std::bit_ceil(std::max<std::size_t>(2 * recs_.size(), 8));
  slots_.assign(n, 0);
  names_ = 0;
  containers_.clear();
  for (std::size_t i = 0; i < recs_.size(); ++i) {
    const std::string_view name = nameOf(recs_[i]);
    // Each enclosing level gets an entry: "a!/b!/c.txt" is filed under "a" and "a!/b".
    for (auto at = name.find(base::kMemberSeparator); at != std::string_view::npos;
         at = name.find(base::kMemberSeparator, at + 1)) {
      containers_[std::string(name.substr(0, at))].push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t s = hashName(name) & (n - 1);; s = (s + 1) & (n - 1)) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<std::uint32_t>(i + 1);
        ++names_;
        break;
      }
      if (nameOf(recs_[slots_[s] - 1]) == name) {
        slots_[s] = static_cast<std::uint32_t>(i + 1);  // the later listing stands
        break;
      }
    }
  }
}

const remoteDocs::rec* remoteDocs::find(std::string_view name) const {
  // Without this check the mask would wrap to all ones and the probe would read past an empty
  // table.
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hashName(name) & mask;; s = (s + 1) & mask) {
    const std::uint32_t at = slots_[s];
    if (at == 0) return nullptr;
    const rec& r = recs_[at - 1];
    if (nameOf(r) == name) return &r;
  }
}

bool remoteDocs::lists(std::string_view name, const digestValue& digest) const {
  const rec* r = find(name);
  if (!r || r->usual != digest.usual()) return false;
  return r->usual ? r->digest == digest.bytes() : oddOf(*r) == digest.odd();
}

int remoteDocs::chunks(std::string_view name) const {
  const rec* r = find(name);
  return r ? r->chunks : 0;
}

}  // namespace kbsync
