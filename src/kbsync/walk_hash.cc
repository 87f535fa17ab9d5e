#include "kbsync/openssl_handles.h"
#include "kbsync/walk.h"

#include "base/per_thread.h"
#include "kbsync/digest.h"
#include "kbsync/walk_dir.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace kbsync {
namespace {

// Large reads keep the system-call count low on big files; the buffer is
// per thread so that many small files do not each allocate it.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

// Fetched once: an implicit fetch on every initialisation costs more than
// hashing a small file.
const EVP_MD* sha256() {
  struct Fetched {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ~Fetched() { EVP_MD_free(md); }
  };
  static const Fetched fetched;
  return fetched.md;
}

class digester {
 public:
  base::Status start() {
    const EVP_MD* algo = sha256();
    if (!md_ || !algo || EVP_DigestInit_ex(md_.get(), algo, nullptr) != 1) {
      return base::Fail(base::MakeError("sha256: cannot initialise the digest"));
    }
    return {};
  }

  base::Status add(const void* data, std::size_t n) {
    if (n > 0 && EVP_DigestUpdate(md_.get(), data, n) != 1) {
      return base::Fail(base::MakeError("sha256: digest update failed"));
    }
    return {};
  }

  // The digest in its usual form (digestText).
  base::Result<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    digestBytes d;
    if (EVP_DigestFinal_ex(md_.get(), digest, &len) != 1 || len != d.size()) {
      return base::Fail(base::MakeError("sha256: digest final failed"));
    }
    std::copy_n(digest, d.size(), d.begin());
    return digestText(d);
  }

 private:
  EvpMdCtx md_{EVP_MD_CTX_new()};
};

struct readBuffer {
  std::unique_ptr<char[]> bytes{new char[kReadBuffer]};
};

base::Result<std::string> hashOpened(const base::Context& ctx, base::Result<openFile> f) {
  if (!f) return base::Fail(std::move(f.error()));
  digester d;
  TKB_TRY(d.start());
  auto& buf = base::PerThread<readBuffer, readBuffer>().bytes;
  for (;;) {
    auto n = f->read(buf.get(), kReadBuffer);
    if (!n) return base::Fail(std::move(n.error()));
    if (*n == 0) break;
    TKB_TRY(d.add(buf.get(), *n));
    TKB_TRY(ctx.Err());
  }
  return d.finish();
}

}  // namespace

base::Result<openFile> openCandidate(const fileList::entry& f, bool& replaced) {
  replaced = false;
  const std::string path(f.abs);
  auto opened = openRegular(path, f.follow_link);
  if (!opened) {
    replaced = !f.follow_link && isLink(path);
    return opened;
  }
  // The walk lists entries without following links, but the path is
  // looked up again here: a file swapped for a link (or a folder on the way
  // for one) since then would hand over whatever it points at, the user's
  // configuration with the gateway key as well as anything else.
  if (f.id.known() && opened->id() != f.id) {
    replaced = true;
    return base::Fail(
        base::MakeError("open " + path + ": replaced since its folder was listed; the next run looks at it again"));
  }
  return opened;
}

base::Result<std::string> hashFile(const base::Context& ctx, const std::string& path) {
  TKB_TRY(ctx.Err());
  return hashOpened(ctx, openRegular(path));
}

base::Result<std::string> hashFile(const base::Context& ctx, const fileList::entry& f) {
  TKB_TRY(ctx.Err());
  bool replaced = false;
  return hashOpened(ctx, openCandidate(f, replaced));
}

bool sha256Of(std::string_view data, digestBytes& out) {
  const EVP_MD* algo = sha256();
  unsigned int len = 0;
  return algo && EVP_Digest(data.data(), data.size(), out.data(), &len, algo, nullptr) == 1 &&
         len == out.size();
}

base::Result<std::string> readHashedInto(const base::Context& ctx, openFile& f, std::string& data) {
  TKB_TRY(readInto(ctx, f, data));
  digester d;
  TKB_TRY(d.start());
  TKB_TRY(d.add(data.data(), data.size()));
  return d.finish();
}

base::Status readInto(const base::Context& ctx, openFile& f, std::string& data) {
  TKB_TRY(ctx.Err());
  // One byte more than expected, so that a file that grew is noticed
  // without reading it all. A short read that brings the size the file had
  // when opened is its end, without a read more to see it: a change after
  // that is what openFile::unchanged tells. The buffer is not zeroed first:
  // every byte kept is one read.
  const auto size = static_cast<std::size_t>(f.size());
  std::optional<base::Error> failed;
  // What the buffer held is overwritten anyway: growing it need not copy it.
  data.clear();
  data.resize_and_overwrite(size + 1, [&](char* p, std::size_t room) {
    std::size_t have = 0;
    while (have < room) {
      auto n = f.read(p + have, room - have);
      if (!n) {
        failed = std::move(n.error());
        break;
      }
      if (*n == 0) break;
      have += *n;
      if (ctx.Done() || have >= size) break;
    }
    return have;
  });
  if (failed) return base::Fail(std::move(*failed));
  return ctx.Err();
}

base::Result<hashedBytes> readHashed(const base::Context& ctx, openFile& f) {
  hashedBytes out;
  auto digest = readHashedInto(ctx, f, out.data);
  if (!digest) return base::Fail(std::move(digest.error()));
  out.digest = std::move(*digest);
  return out;
}

}  // namespace kbsync
