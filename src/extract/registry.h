#pragma once

// The format registry and the extraction steps shared by the container
// readers. Only code in this folder includes this header.
//
// The tables are built once, on first use, and only read afterwards, so any
// number of threads may extract at the same time without a lock.

#include "base/context.h"
#include "base/error.h"
#include "extract/extract.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace extract {

// Containers may hold containers, but only this deep, counting the outermost.
inline constexpr int kMaxNesting = 3;

// A built-in reader: the file's bytes to its text in the light markup.
using Reader = base::Result<std::string> (*)(std::string_view data);
// A container reader: one Part per member, each member read through
// extractNested at `depth` (the container's own depth).
using ContainerReader = base::Result<std::vector<Part>> (*)(const base::Context& ctx, std::string_view name,
                                                            std::string_view data, int depth,
                                                            const Options& options);
// A reader that runs an external program; `ctx` bounds the program's run.
using HelperReader = base::Result<std::string> (*)(const base::Context& ctx, std::string_view name,
                                                   std::string_view data, const Options& options);

// Lookups are by the exact lower-case extension that Ext gives. An extension
// is in at most one of readers and containers; "pdf" and "rtf" are also in
// helpers, as the fallback of their built-in reader.
struct Registry {
  std::unordered_map<std::string, Reader> readers;
  std::unordered_map<std::string, ContainerReader> containers;
  std::unordered_map<std::string, HelperReader> helpers;
  std::unordered_set<std::string> plainText;
};

// The program's one registry, complete before the first lookup.
const Registry& registry();

// An error that wraps ErrUnsupported: "unsupported: <detail>".
base::Error unsupported(std::string_view detail);

// Extracts `data` named `name` as a document met at nesting `depth` (0 for a
// file on disk). A container at kMaxNesting or deeper is refused.
base::Result<std::vector<Part>> extractDepth(const base::Context& ctx, std::string_view name,
                                             std::string_view data, int depth, const Options& options);

// The same against the given tables; extractDepth uses registry().
base::Result<std::vector<Part>> extractWith(const Registry& reg, const base::Context& ctx,
                                            std::string_view name, std::string_view data, int depth,
                                            const Options& options);

// Reads one member of a container that sits at `depth`. `name` is the
// member's cleaned name; it names the member's parts (see nest). A failure
// becomes one Part carrying the error rather than an error of the container.
std::vector<Part> extractNested(const base::Context& ctx, std::string_view name, std::string_view data,
                                int depth, const Options& options);

// Puts `parts` under `name`: an empty Name becomes `name`, any other Name
// becomes `name` + "!/" + Name. With an error, the result is the one Part
// {name, error}.
std::vector<Part> nest(std::string_view name, base::Result<std::vector<Part>> parts);

// Text for a file that is not a container: the built-in reader with its
// helper fallback, or the helper alone, or sniffing for unknown extensions.
base::Result<std::string> one(const Registry& reg, const base::Context& ctx, std::string_view name,
                              std::string_view ext, std::string_view data, const Options& options);

}  // namespace extract
