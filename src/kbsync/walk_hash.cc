#include "kbsync/openssl_handles.h"
#include "kbsync/walk.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kbsync {
namespace {

// Large reads keep the system-call count low on big files; the buffer is
// per thread so that many small files do not each allocate it.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

}  // namespace

base::Result<std::string> hashFile(const base::Context& ctx, const std::filesystem::path& path) {
  TKB_TRY(ctx.Err());
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return base::Fail(base::ErrnoError("open " + path.string(), errno));
  std::setvbuf(f.get(), nullptr, _IONBF, 0);  // reads go straight into our buffer

  EvpMdCtx md(EVP_MD_CTX_new());
  const EVP_MD* algo = sha256();
  if (!md || !algo || EVP_DigestInit_ex(md.get(), algo, nullptr) != 1) {
    return base::Fail(base::MakeError("sha256: cannot initialise the digest"));
  }
  thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadBuffer]);
  for (;;) {
    std::size_t n = std::fread(buf.get(), 1, kReadBuffer, f.get());
    if (n > 0 && EVP_DigestUpdate(md.get(), buf.get(), n) != 1) {
      return base::Fail(base::MakeError("sha256: digest update failed"));
    }
    if (n < kReadBuffer) {
      if (std::ferror(f.get())) return base::Fail(base::ErrnoError("read " + path.string(), errno));
      if (std::feof(f.get())) break;
    }
    TKB_TRY(ctx.Err());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) {
    return base::Fail(base::MakeError("sha256: digest final failed"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(7 + 2 * len);
  for (unsigned int i = 0; i < len; i++) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace kbsync
