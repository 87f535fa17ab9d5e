// A compressed file is a wrapper, not a container of documents of its own:
// what it holds reads under the file's own name and at the file's own
// nesting depth, so that "notes.md.gz" is one document like "notes.md".

#include "extract/package/decompress.h"
#include "extract/extract.h"
#include "extract/package/package.h"
#include "extract/readers.h"

#include <algorithm>
#include <string>

namespace extract {
namespace {

// The name of what the file holds: its name without the last extension,
// and a tar archive's for the t* shorthands ("x.tgz" holds "x.tar").
std::string innerName(std::string_view name, std::string_view ext) {
  std::string inner(name.substr(0, name.size() - ext.size() - 1));
  if (ext.starts_with('t')) inner += ".tar";
  return inner;
}

}  // namespace

base::Result<std::vector<Part>> compressedParts(const Input& in) {
  TKB_TRY(in.ctx.Err());
  const std::string ext = Ext(in.name);
  Codec codec{};
  if (!codecOf(ext, codec)) return base::Fail(unsupported("no reader for this compression"));
  Inflated own;
  Inflated& inflated = in.inflated != nullptr ? *in.inflated : own;
  const std::int64_t limit = std::max<std::int64_t>(
      0, std::min({maxBytes(in.options), kMaxMemberBytes, kMaxArchiveBytes - inflated.bytes}));
  auto bytes = decompress(codec, in.ctx, in.data, limit);
  if (!bytes) return base::Fail(std::move(bytes.error()));
  inflated.bytes += static_cast<std::int64_t>(bytes->size());
  const std::string name = innerName(in.name, ext);
  return extractDepth(Input{.ctx = in.ctx,
                            .name = name,
                            .data = *bytes,
                            .options = in.options,
                            .depth = in.depth,
                            .owned = &*bytes,
                            .inflated = &inflated});
}

}  // namespace extract
