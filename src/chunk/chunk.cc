#include "chunk/chunk.h"

#include <algorithm>
#include <cstddef>

#include "chunk/blocks.h"
#include "chunk/fit.h"
#include "base/utf8.h"

namespace chunk {
namespace {

constexpr int kDefaultMax = 1800;
constexpr int kDefaultOverlap = 300;
constexpr std::string_view kTrailSeparator = " \u203A ";

// Builds chunks piece by piece. size_ counts every piece plus 2 for the blank
// line that joins it, except a piece carried over as overlap, which counts
// only its length; carried_ is that length. size_ - carried_ is the new text
// in the chunk being built, and only new text ever makes a chunk.
class Builder final : public PieceSink {
 public:
  // A body's bytes are about its characters in most text; room for a full
  // chunk with a carried piece spares most bodies from growing.
  Builder(std::size_t max, std::size_t overlap, const std::function<void(Chunk&&)>& each)
      : max_(max),
        overlap_(overlap),
        body_bytes_(std::min<std::size_t>(max + overlap + 2, 1 << 16)),
        each_(each) {}

  void add(std::string_view piece, std::size_t chars) override {
    if (pieces_ == 0 || size_ == carried_) snapshot();
    if (size_ > 0 && size_ + chars + 2 > max_) {
      if (size_ > carried_) {
        // The last piece is carried over when it is short enough; it is kept
        // aside first, since the chunk leaves with its body.
        const bool carry = overlap_ > 0 && last_chars_ <= overlap_;
        if (carry) carried_piece_.assign(std::string_view(body_).substr(last_start_));
        emit();
        if (carry) {
          body_.assign(carried_piece_);
          pieces_ = 1;
          last_start_ = 0;
          size_ = carried_ = last_chars_;
        } else {
          reset();
        }
      } else {
        reset();
      }
      snapshot();
    }
    if (pieces_ > 0) body_ += "\n\n";
    last_start_ = body_.size();
    last_chars_ = chars;
    body_ += piece;
    ++pieces_;
    size_ += chars + 2;
  }

  void heading(const Block& b) {
    const std::size_t fresh = size_ - carried_;
    // A section long enough to stand alone ends its chunk, and the overlap
    // never crosses into the next section.
    if (fresh >= max_ / 3) {
      if (fresh > 0) emit();
      reset();
    }
    while (!trail_.empty() && trail_.back().level >= b.h.level) trail_.pop_back();
    trail_.push_back(b.h);
    if (size_ == carried_) {
      snapshot();
      reset();
    } else {
      // A short section stays with the next one; the heading line keeps it
      // visible in the body, since the chunk keeps the trail it began with.
      add(b.text, base::CountChars(b.text));
    }
  }

  void finish() {
    if (size_ > carried_) emit();
  }

 private:
  // Titles view the text being split, which outlives the builder, so a
  // snapshot is a cheap copy of the trail; strings are made only for the
  // chunks actually emitted.
  void snapshot() { snapshot_ = trail_; }

  // A full body is handed over; one that uses little of its buffer is copied
  // to fit, so that short chunks do not each hold a buffer sized for a full
  // one.
  void emit() {
    std::vector<std::string> headings;
    headings.reserve(snapshot_.size());
    for (const head& h : snapshot_) headings.emplace_back(h.title);
    if (body_.capacity() <= 2 * body_.size() + 64) {
      each_(Chunk{std::move(headings), std::move(body_)});
      body_ = std::string();
      body_.reserve(body_bytes_);
    } else {
      each_(Chunk{std::move(headings), std::string(body_)});
    }
  }

  void reset() {
    body_.clear();
    pieces_ = 0;
    size_ = carried_ = 0;
  }

  const std::size_t max_;
  const std::size_t overlap_;
  const std::size_t body_bytes_;
  std::vector<head> trail_;
  std::vector<head> snapshot_;
  std::string body_;
  std::size_t pieces_ = 0;
  std::size_t last_start_ = 0;
  std::size_t last_chars_ = 0;
  std::size_t size_ = 0;
  std::size_t carried_ = 0;
  std::string carried_piece_;
  const std::function<void(Chunk&&)>& each_;
};

}  // namespace

int Options::max() const { return MaxChars > 0 ? MaxChars : kDefaultMax; }

int Options::overlap() const {
  if (Overlap >= 0 && MaxChars > 0) return std::min(Overlap, MaxChars / 2);
  return kDefaultOverlap;
}

std::string Chunk::Text() const {
  if (Headings.empty()) return Body;
  std::string s;
  for (std::size_t i = 0; i < Headings.size(); ++i) {
    if (i > 0) s += kTrailSeparator;
    s += Headings[i];
  }
  s += "\n\n";
  s += Body;
  return s;
}

std::size_t Chunk::TextBytes() const {
  if (Headings.empty()) return Body.size();
  std::size_t n = (Headings.size() - 1) * kTrailSeparator.size() + 2 + Body.size();
  for (const auto& h : Headings) n += h.size();
  return n;
}

void SplitEach(std::string_view text, const Options& opts, const std::function<void(Chunk&&)>& each) {
  const auto max = static_cast<std::size_t>(opts.max());
  Builder builder(max, static_cast<std::size_t>(opts.overlap()), each);
  BlockScanner scanner(text);
  Block b;
  while (scanner.next(b)) {
    if (b.h.level > 0) {
      builder.heading(b);
    } else {
      fitInto(b.text, max, builder);
    }
  }
  builder.finish();
}

std::vector<Chunk> Split(std::string_view text, const Options& opts) {
  std::vector<Chunk> out;
  SplitEach(text, opts, [&](Chunk&& c) { out.push_back(std::move(c)); });
  return out;
}

}  // namespace chunk
