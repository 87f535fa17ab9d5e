#include "kbsync/http_ca.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kbsync {
namespace {

base::Result<std::string> readWholeFile(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(base::ErrnoError("open " + path, errno));
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError("read " + path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

base::Result<std::vector<base::X509Ptr>> readCertificates(const std::string& path) {
  auto data = readWholeFile(path);
  if (!data) return base::Fail(std::move(data.error()));
  std::vector<base::X509Ptr> certs;
  if (data->size() <= static_cast<std::size_t>(INT_MAX)) {
    base::BioPtr bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
    if (!bio) return base::Fail(base::MakeError("reading " + path + ": out of memory"));
    // PEM_read_bio_X509 skips blocks of other kinds (keys, CRLs) and stops
    // at the end of the data or at a certificate it cannot decode.
    while (base::X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      certs.push_back(std::move(cert));
    }
  }
  // The reader always ends on an error ("no start line"); it must not linger
  // on this thread's queue for the next OpenSSL user to find.
  ERR_clear_error();
  if (certs.empty()) return base::Fail(base::Errorf("no certificate in {}", path));
  return certs;
}

}  // namespace kbsync
