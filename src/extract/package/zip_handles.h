#pragma once

// Owners for libzip's objects; only zip_handles.cc includes zip.h.

#include <memory>

struct zip;
struct zip_file;
struct zip_source;

namespace extract {

// Archives are only ever read here, so closing one discards it unwritten.
struct ZipDeleter {
  void operator()(zip* h) const;
};
struct ZipFileDeleter {
  void operator()(zip_file* h) const;
};
struct ZipSourceDeleter {
  void operator()(zip_source* h) const;
};

using ZipArchive = std::unique_ptr<zip, ZipDeleter>;
using ZipFile = std::unique_ptr<zip_file, ZipFileDeleter>;
using ZipSource = std::unique_ptr<zip_source, ZipSourceDeleter>;

}  // namespace extract
