#pragma once

// The extraction settings that `sync` and `show` both take from their
// options, so that `show` reads a file exactly as `sync` would.

#include <cstdint>
#include <string>

#include "extract/extract.h"

namespace cli {

// The helper programs found on this machine now, the OCR languages, and
// the size limit of `max_size_mib` MiB (zero or less, or more than fits:
// extraction's own default).
extract::Options extractOptions(const std::string& ocr_languages, std::int64_t max_size_mib);

// The help texts and defaults of the two options.
inline constexpr const char* kOcrLanguagesDefault = "tur+eng";
inline constexpr const char* kOcrLanguagesHelp = "Tesseract's languages for images and scanned pages";
inline constexpr std::int64_t kMaxSizeDefault = 256;
inline constexpr const char* kMaxSizeHelp = "skip files larger than this many MiB";

}  // namespace cli
