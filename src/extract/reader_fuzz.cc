// One reader of the table of formats, reached through the extraction entry
// as a file named "fuzz.<TKB_FUZZ_EXT>" would be. With TKB_FUZZ_PACKAGE an
// input written as a list of members ("@@ name" lines) is first packed into
// a stored zip, so that mutations reach the XML inside; any other input is
// read as the package's bytes themselves.
//
// Whatever the input, the text that comes out must keep the text contract
// (Clean leaves it unchanged) and no more than the size limit may come out.

#include "base/context.h"
#include "extract/extract.h"
#include "extract/text.h"
#include "testing/stored_zip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Inputs are small; a limit this far above them shows any reader that
// would turn a few bytes into unbounded text, and keeps a fuzzer's memory
// within what it allows.
constexpr std::int64_t kMaxBytes = std::int64_t{8} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string packed;
#ifdef TKB_FUZZ_PACKAGE
  if (input.starts_with("@@ ")) {
    packed = testing_util::StoredZip(testing_util::MembersFromText(input));
    input = packed;
  }
#endif
  extract::Options options;
  options.MaxBytes = kMaxBytes;
  auto parts = extract::Bytes(base::Context::Background(), "fuzz." TKB_FUZZ_EXT, input, options);
  if (!parts) return 0;
  for (const extract::Part& p : *parts) {
    if (p.Err) continue;
    if (p.Text.size() > static_cast<std::size_t>(kMaxBytes) + 1 || extract::Clean(p.Text) != p.Text)
      std::abort();
  }
  return 0;
}
