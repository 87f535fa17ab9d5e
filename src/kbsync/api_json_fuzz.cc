// The gateway's answers as the client reads them: the first byte picks the
// answer (collections, manifest, put, embeddings, error), the rest is its
// body.

#include "kbsync/api_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)kbsync::decodeCollections(body);
      break;
    case 1:
      (void)kbsync::decodeManifest(body);
      break;
    case 2:
      (void)kbsync::decodeChanged(body);
      break;
    case 3:
      (void)kbsync::decodeEmbeddings(body);
      break;
    default:
      (void)kbsync::decodeErrorMessage(body);
      break;
  }
  return 0;
}
