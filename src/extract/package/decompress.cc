// Each codec is driven the same way: feed the whole input, take output in
// blocks into one growing string, stop at the limit. The libraries' own
// handles live in small owners so that every path frees them.

#include "extract/package/decompress.h"

#include "extract/formats.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace extract {
namespace {

constexpr std::size_t kBlock = std::size_t{256} << 10;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// xz's decoder may ask for a large dictionary; one this size covers every
// preset of the command-line tool (-9e uses 64 MiB).
constexpr std::uint64_t kXZMemory = std::uint64_t{256} << 20;

base::Error pastLimit(std::int64_t limit) {
  return unsupported(fmt::format("it inflates past {} MiB", limit / kMiB));
}

base::Error damaged(std::string_view codec, std::string_view why) {
  return base::Errorf("the {} data is damaged: {}", codec, why);
}

base::Error cutShort(std::string_view codec) { return base::Errorf("the {} data ends early", codec); }

// Grows `out` by one block for the codec to write into, within `limit`
// plus one byte, so that a stream exactly at the limit still ends and one
// past it is caught. Returns the room given.
std::size_t grow(std::string& out, std::size_t used, std::int64_t limit) {
  const auto cap = static_cast<std::size_t>(limit) + 1;
  const std::size_t room = std::min(kBlock, cap - used);
  out.resize(used + room);
  return room;
}

template <class Step>
base::Result<std::string> drain(const base::Context& ctx, std::int64_t limit, Step step) {
  std::string out;
  std::size_t used = 0;
  for (;;) {
    TKB_TRY(ctx.Err());
    if (used > static_cast<std::size_t>(limit)) return base::Fail(pastLimit(limit));
    const std::size_t room = grow(out, used, limit);
    std::size_t wrote = 0;
    auto more = step(out.data() + used, room, wrote);
    used += wrote;
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) break;
  }
  if (used > static_cast<std::size_t>(limit)) return base::Fail(pastLimit(limit));
  out.resize(used);
  return out;
}

// ---- gzip ------------------------------------------------------------------

struct ZlibEnd {
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};

base::Result<std::string> gunzip(const base::Context& ctx, std::string_view data, std::int64_t limit) {
  std::unique_ptr<z_stream, ZlibEnd> z(new z_stream{});
  // 15 window bits plus 16: gzip framing only, so that zlib and raw
  // deflate data are not taken for a .gz file.
  if (inflateInit2(z.get(), 15 + 16) != Z_OK) return base::Fail(base::MakeError("zlib could not start"));
  auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t left = data.size();
  bool ended = false;
  auto step = [&](char* dst, std::size_t room, std::size_t& wrote) -> base::Result<bool> {
    z->next_out = reinterpret_cast<Bytef*>(dst);
    z->avail_out = static_cast<uInt>(room);
    while (z->avail_out > 0) {
      if (ended) {
        // Another member may follow. Anything else after a member (zero
        // padding, a tape's trailing garbage) ends the file, as it does
        // for the command-line tool.
        if (left < 2 || next[0] != 0x1f || next[1] != 0x8b) break;
        inflateReset(z.get());
        ended = false;
      }
      const auto feed = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
      z->next_in = next;
      z->avail_in = feed;
      const int rc = inflate(z.get(), Z_NO_FLUSH);
      next = z->next_in;
      left -= feed - z->avail_in;
      if (rc == Z_STREAM_END) {
        ended = true;
        continue;
      }
      if (rc == Z_BUF_ERROR && left == 0) return base::Fail(cutShort("gzip"));
      if (rc != Z_OK) return base::Fail(damaged("gzip", z->msg != nullptr ? z->msg : "unknown error"));
    }
    wrote = room - z->avail_out;
    return z->avail_out > 0 ? false : true;
  };
  return drain(ctx, limit, step);
}

// ---- bzip2 -----------------------------------------------------------------

struct Bz2End {
  void operator()(bz_stream* s) const {
    BZ2_bzDecompressEnd(s);
    delete s;
  }
};

std::string_view bz2Words(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR: return "a block fails its check";
    case BZ_DATA_ERROR_MAGIC: return "it does not begin as bzip2 data does";
    case BZ_MEM_ERROR: return "out of memory";
    default: return "unknown error";
  }
}

base::Result<std::string> bunzip2(const base::Context& ctx, std::string_view data, std::int64_t limit) {
  std::unique_ptr<bz_stream, Bz2End> bz;
  auto start = [&]() -> base::Status {
    bz.reset(new bz_stream{});
    if (BZ2_bzDecompressInit(bz.get(), 0, 0) != BZ_OK) {
      bz.reset();
      return base::Fail(base::MakeError("bzip2 could not start"));
    }
    return {};
  };
  TKB_TRY(start());
  char* next = const_cast<char*>(data.data());
  std::size_t left = data.size();
  auto step = [&](char* dst, std::size_t room, std::size_t& wrote) -> base::Result<bool> {
    bz->next_out = dst;
    bz->avail_out = static_cast<unsigned>(room);
    while (bz->avail_out > 0) {
      const auto feed = static_cast<unsigned>(std::min<std::size_t>(left, std::numeric_limits<unsigned>::max()));
      bz->next_in = next;
      bz->avail_in = feed;
      const int rc = BZ2_bzDecompress(bz.get());
      next = bz->next_in;
      left -= feed - bz->avail_in;
      if (rc == BZ_STREAM_END) {
        if (left < 3 || std::string_view(next, 3) != "BZh") break;
        // Concatenated streams, as pbzip2 writes them; keep what came out.
        const unsigned out_left = bz->avail_out;
        char* out_next = bz->next_out;
        TKB_TRY(start());
        bz->next_out = out_next;
        bz->avail_out = out_left;
        continue;
      }
      if (rc != BZ_OK) return base::Fail(damaged("bzip2", bz2Words(rc)));
      if (left == 0 && bz->avail_out > 0) return base::Fail(cutShort("bzip2"));
    }
    wrote = room - bz->avail_out;
    return bz->avail_out > 0 ? false : true;
  };
  return drain(ctx, limit, step);
}

// ---- xz --------------------------------------------------------------------

struct LzmaEnd {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

std::string_view lzmaWords(lzma_ret rc) {
  switch (rc) {
    case LZMA_FORMAT_ERROR: return "it does not begin as xz data does";
    case LZMA_OPTIONS_ERROR: return "it uses options this reader does not know";
    case LZMA_DATA_ERROR: return "a block is corrupt";
    case LZMA_BUF_ERROR: return "it ends early";
    case LZMA_MEM_ERROR: return "out of memory";
    default: return "unknown error";
  }
}

base::Result<std::string> unxz(const base::Context& ctx, std::string_view data, std::int64_t limit) {
  std::unique_ptr<lzma_stream, LzmaEnd> xz(new lzma_stream(LZMA_STREAM_INIT));
  if (lzma_stream_decoder(xz.get(), kXZMemory, LZMA_CONCATENATED) != LZMA_OK) {
    return base::Fail(base::MakeError("xz could not start"));
  }
  xz->next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  xz->avail_in = data.size();
  bool finished = false;
  auto step = [&](char* dst, std::size_t room, std::size_t& wrote) -> base::Result<bool> {
    xz->next_out = reinterpret_cast<std::uint8_t*>(dst);
    xz->avail_out = room;
    while (xz->avail_out > 0 && !finished) {
      // All the input is there from the start.
      const lzma_ret rc = lzma_code(xz.get(), LZMA_FINISH);
      if (rc == LZMA_STREAM_END) {
        finished = true;
        break;
      }
      if (rc == LZMA_MEMLIMIT_ERROR) {
        return base::Fail(unsupported(
            fmt::format("the xz data needs over {} MiB of memory to read", kXZMemory / kMiB)));
      }
      if (rc != LZMA_OK) return base::Fail(damaged("xz", lzmaWords(rc)));
    }
    wrote = room - xz->avail_out;
    return !finished;
  };
  return drain(ctx, limit, step);
}

// ---- zstd ------------------------------------------------------------------

struct ZstdFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

base::Result<std::string> unzstd(const base::Context& ctx, std::string_view data, std::int64_t limit) {
  std::unique_ptr<ZSTD_DCtx, ZstdFree> dctx(ZSTD_createDCtx());
  if (!dctx) return base::Fail(base::MakeError("zstd could not start"));
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  std::size_t pending = 1;  // 0 once the last frame has ended
  auto step = [&](char* dst, std::size_t room, std::size_t& wrote) -> base::Result<bool> {
    ZSTD_outBuffer output{dst, room, 0};
    while (output.pos < output.size) {
      if (input.pos == input.size && pending == 0) break;
      const std::size_t before = output.pos;
      pending = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(pending)) {
        const auto code = ZSTD_getErrorCode(pending);
        if (code == ZSTD_error_frameParameter_windowTooLarge) {
          return base::Fail(unsupported("the zstd data needs a window over 128 MiB to read"));
        }
        return base::Fail(damaged("zstd", ZSTD_getErrorName(pending)));
      }
      // Without input left, a call that gives nothing more means the frame
      // was cut off; the decoder may still hold output of its own first.
      if (input.pos == input.size && pending != 0 && output.pos == before) {
        return base::Fail(cutShort("zstd"));
      }
    }
    wrote = output.pos;
    return output.pos == output.size;
  };
  return drain(ctx, limit, step);
}

}  // namespace

bool codecOf(std::string_view ext, Codec& codec) {
  struct Name {
    std::string_view ext;
    Codec codec;
  };
  static constexpr Name kNames[] = {
      {"gz", Codec::Gzip},  {"tgz", Codec::Gzip}, {"bz2", Codec::Bzip2}, {"tbz", Codec::Bzip2},
      {"tbz2", Codec::Bzip2}, {"xz", Codec::XZ},  {"txz", Codec::XZ},    {"zst", Codec::Zstd},
      {"tzst", Codec::Zstd},
  };
  for (const Name& n : kNames) {
    if (n.ext == ext) {
      codec = n.codec;
      return true;
    }
  }
  return false;
}

base::Result<std::string> decompress(Codec codec, const base::Context& ctx, std::string_view data,
                                     std::int64_t limit) {
  switch (codec) {
    case Codec::Gzip: return gunzip(ctx, data, limit);
    case Codec::Bzip2: return bunzip2(ctx, data, limit);
    case Codec::XZ: return unxz(ctx, data, limit);
    case Codec::Zstd: return unzstd(ctx, data, limit);
  }
  return base::Fail(base::MakeError("unknown codec"));
}

}  // namespace extract
