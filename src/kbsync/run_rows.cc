/*
 * Sorts a collection's ledger rows by what a run needs them for, and reads cached digests ahead
 * for its candidates. loadRows streams the rows once and puts each into a compact own row, the
 * per-file map or the list of gone files, while also counting sent rows and noting claimed names.
 * readKnown fills two lists and sorts them by candidate index, which the binary searches in
 * readAhead and knownAhead depend on.
 */
#include "kbsync/run_rows.h"

#include "kbsync/walk_dir.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>

namespace kbsync {
namespace {

// An EntryView carries neither gateway nor collection, so the caller supplies them; the texts are
// copied so that the Entry outlives the view.
Entry entryOf(const EntryView& r, const std::string& gateway, const std::string& collection) {
  return Entry{gateway,
               collection,
               std::string(r.Name),
               std::string(r.File),
               r.Size,
               r.MTime,
               r.Digest.text(),
               r.State,
               std::string(r.Reason),
               r.Chunks,
               r.At};
}

// The candidates by path, for the rows that are not a candidate's own:
// built only when such a row turns up.
class pathIndex {
 public:
  explicit pathIndex(const fileList& files) : files_(files) {}

  bool contains(std::string_view path) { return find(path).has_value(); }

  // The index of the candidate at `path`.
  std::optional<std::size_t> find(std::string_view path) {
    // Even an empty candidate list builds 8 slots, so this runs once and the mask below is valid.
    if (slots_.empty()) build();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = base::TextHash()(path) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) return std::nullopt;
      if (files_.at(slots_[s] - 1).abs == path) return slots_[s] - 1;
    }
  }

 private:
  void build() {
    const std::size_t n = std::bit_ceil(std::max<std::size_t>(2 * files_.size(), 8));
    slots_.assign(n, 0);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // Paths are not compared here: should one occur twice, both get slots and find meets the
      // lower index first, since it was inserted first.
      std::size_t s = base::TextHash()(files_.at(i).abs) & (n - 1);
      while (slots_[s] != 0) s = (s + 1) & (n - 1);
      slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
  }

  const fileList& files_;
  std::vector<std::uint32_t> slots_;  // index into the list plus one; 0 is empty
};

}  // namespace

const ownRow* runRows::ownOf(std::size_t i) const {
  // The vector is either empty or as long as the candidate list, so the emptiness check must come
  // before indexing.
  if (own.empty() || !own[i].present) return nullptr;
  return &own[i];
}

EntryView runRows::view(const ownRow& r, const fileList::entry& f) const {
  return EntryView{f.name,
                   f.abs,
                   r.size,
                   base::TimePoint(std::chrono::nanoseconds(r.mtime_ns)),
                   digestValue(r.digest),
                   r.state,
                   std::string_view(reasons).substr(r.reason_at, r.reason_len),
                   r.chunks,
                   {}};
}

std::vector<EntryView> runRows::of(std::size_t i, const fileList::entry& f) const {
  std::vector<EntryView> out;
  if (auto by = byFile.find(f.abs); by != byFile.end()) {
    out.reserve(by->second.size() + 1);
    for (const Entry& e : by->second) out.push_back(viewOf(e));
  }
  const ownRow* r = ownOf(i);
  if (!r) return out;
  EntryView v = view(*r, f);
  // Rows from byFile keep the order in which the ledger gave them, by name, so the own row is
  // inserted at its place: "b" goes between "a" and "c".
  auto at = std::lower_bound(out.begin(), out.end(), v.Name,
                             [](const EntryView& x, std::string_view name) { return x.Name < name; });
  out.insert(at, std::move(v));
  return out;
}

bool runRows::readAhead(std::size_t i) const {
  // A candidate in `ask` counts as not read ahead even if `known` also has a digest for it from
  // another row.
  return known_read && !std::binary_search(ask.begin(), ask.end(), i);
}

std::optional<digestValue> runRows::knownAhead(std::size_t i) const {
  // Several rows may have matched one candidate; this finds the first of them, which the stable
  // sort keeps as the first one read.
  auto at = std::lower_bound(known.begin(), known.end(), i,
                             [](const auto& k, std::size_t idx) { return k.first < idx; });
  if (at == known.end() || at->first != i) return std::nullopt;
  return digestValue(at->second);
}

base::Result<runRows> loadRows(const base::Context& ctx, Ledger& ledger, const std::string& gateway,
                               const std::string& collection, const Walked& walked, bool keep_gone) {
  runRows out;
  const fileList& files = walked.files;
  pathIndex candidates(files);
  // The first candidate named as a sent row of another file: a name of
  // this collection that another file still holds.
  auto claim = [&](const EntryView& r) {
    // Candidates are ordered by name, so those sharing a name lie side by side, and k, the first
    // of them, is the key under which the claim is stored.
    const std::size_t k = files.lowerBound(r.Name);
    if (k == files.size() || files.at(k).name != r.Name) return;
    for (std::size_t j = k; j < files.size() && files.at(j).name == r.Name; ++j) {
      if (files.at(j).abs == r.File) return;
    }
    // A file of this run keeps the name by the rule for files of one name.
    if (candidates.contains(r.File)) return;
    // A file that is gone (its folder moved, say) leaves the name free.
    if (!isRegularFile(std::string(r.File))) return;
    // emplace keeps an earlier claim, so the first row found to hold the name stands.
    out.claimed.emplace(static_cast<std::uint32_t>(k), std::string(r.File));
  };
  auto row = [&](const EntryView& r) {
    // This comes before the test for roots because both the count and the claims cover files lying
    // anywhere.
    if (r.State == RowState::Sent) {
      ++out.sent;
      claim(r);
    }
    if (!under(r.File, walked.roots)) return;
    bool candidate_file = false;
    // Several files may share the row's name, so the path decides which candidate it belongs to.
    for (std::size_t k = files.lowerBound(r.Name); k < files.size(); ++k) {
      const fileList::entry f = files.at(k);
      if (f.name != r.Name) break;
      if (f.abs != r.File) continue;
      candidate_file = true;
      // An own row has room only for the 32 bytes, so a digest of another form sends the row to
      // byFile, where it is kept whole.
      if (!r.Digest.usual()) break;
      // Sized in full at the first own row, so that any candidate index is valid from then on.
      if (out.own.empty()) out.own.resize(files.size());
      out.own[k] = ownRow{r.Digest.bytes(),
                          r.Size,
                          r.MTime.time_since_epoch().count(),
                          static_cast<std::uint32_t>(out.reasons.size()),
                          static_cast<std::uint32_t>(r.Reason.size()),
                          r.Chunks,
                          r.State,
                          true};
      out.reasons.append(r.Reason);
      return;
    }
    // The flag spares a path lookup, and possibly building the index, when the loop has already
    // matched the file.
    if (candidate_file || candidates.contains(r.File)) {
      out.byFile[std::string(r.File)].push_back(entryOf(r, gateway, collection));
    } else if (keep_gone && r.State == RowState::Sent) {
      out.gone.push_back(entryOf(r, gateway, collection));
    }
  };
  TKB_TRY(ledger.EachEntry(ctx, gateway, collection, row));
  return out;
}

base::Status readKnown(const base::Context& ctx, Ledger& ledger, const Walked& walked, runRows& rows) {
  const fileList& files = walked.files;
  pathIndex candidates(files);
  auto row = [&](std::string_view path, std::int64_t size, base::TimePoint mtime, std::string_view digest) {
    const auto i = candidates.find(path);
    if (!i) return;
    const fileList::entry f = files.at(*i);
    // A different size or time means the digest describes other content than the file has now, so
    // the candidate gets nothing from this row.
    if (f.size != size || f.mtime != mtime) return;
    digestBytes d;
    if (parseDigest(digest, d)) {
      rows.known.emplace_back(static_cast<std::uint32_t>(*i), d);
    } else {
      rows.ask.push_back(static_cast<std::uint32_t>(*i));
    }
  };
  for (const auto& root : walked.roots) {
    // Every path under the root, and a few beside it that the lookup drops:
    // "/" + 1 is "0".
    std::string from = root;
    while (from.ends_with(std::filesystem::path::preferred_separator)) from.pop_back();
    auto read = ledger.EachFileDigest(
        ctx, from, from + static_cast<char>(std::filesystem::path::preferred_separator + 1), row);
    if (!read) {
      // Digests from roots already read are dropped too, and known_read is still unset, so no
      // candidate passes for read ahead.
      rows.known.clear();
      rows.ask.clear();
      return read;
    }
  }
  auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Rows arrive root by root in the ledger's order, not by candidate index, and the lookups search
  // by index.
  std::stable_sort(rows.known.begin(), rows.known.end(), byIndex);
  std::sort(rows.ask.begin(), rows.ask.end());
  rows.known_read = true;
  return {};
}

}  // namespace kbsync
