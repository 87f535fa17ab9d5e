#include "cli/extract_options.h"

#include <cstdint>

#include "extract/helpers/helpers.h"

namespace cli {

extract::Options extractOptions(const std::string& ocr_languages, std::int64_t max_size_mib) {
  constexpr std::int64_t kMiB = 1048576;
  extract::Options o;
  o.Helpers = extract::FindHelpers();
  o.OCRLanguages = ocr_languages;
  // Zero or less leaves extraction at its own default limit.
  o.MaxBytes = max_size_mib > 0 && max_size_mib <= INT64_MAX / kMiB ? max_size_mib * kMiB : 0;
  return o;
}

}  // namespace cli
