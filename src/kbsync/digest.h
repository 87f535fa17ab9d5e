#pragma once

// A file digest in its usual form, "sha256:" and 64 lower-case hexadecimal
// digits, held as its 32 bytes: a run over a million files keeps one per
// file twice over (manifest and ledger), and the text would take 71 bytes
// and an allocation each. Two digests are the same when their texts are, so
// a text of any other form is never turned into bytes, and digestText is
// the one place bytes become the text again.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kbsync {

using digestBytes = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kDigestPrefix = "sha256:";

// The bytes of `text` when it has the usual form; false (and `out` left
// alone) for any other text, upper-case digits included.
bool parseDigest(std::string_view text, digestBytes& out);

// "sha256:" and the bytes in lower-case hexadecimal.
std::string digestText(const digestBytes& d);

// A digest as a ledger row, the manifest or a read of the file gives it:
// the usual form as its 32 bytes, any other text as it is (the empty text
// of a row written without reading its file among them: no digest at all).
// Equal exactly when the texts are.
class digestValue {
 public:
  // No digest: the empty text.
  digestValue() = default;
  explicit digestValue(const digestBytes& bytes) : bytes_(bytes), usual_(true) {}
  // `text` as bytes when it has the usual form, else as it is.
  static digestValue of(std::string_view text);

  bool empty() const { return !usual_ && odd_.empty(); }
  bool usual() const { return usual_; }
  // The bytes of a digest of the usual form; zero for any other.
  const digestBytes& bytes() const { return bytes_; }
  // The text of a digest of another form; empty for the usual one.
  std::string_view odd() const { return odd_; }
  std::string text() const { return usual_ ? digestText(bytes_) : odd_; }

  bool operator==(const digestValue& o) const {
    return usual_ == o.usual_ && (usual_ ? bytes_ == o.bytes_ : odd_ == o.odd_);
  }

 private:
  digestBytes bytes_{};
  std::string odd_;
  bool usual_ = false;
};

}  // namespace kbsync
