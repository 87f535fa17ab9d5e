#include "kbsync/http_ca.h"

#include "base/files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

namespace kbsync {
base::Result<std::vector<X509Ptr>> readCertificates(const std::string& path) {
  auto data = base::ReadWholeFile(path);
  if (!data) return base::Fail(std::move(data.error()));
  std::vector<X509Ptr> certs;
  if (data->size() <= static_cast<std::size_t>(INT_MAX)) {
    BioPtr bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
    if (!bio) return base::Fail(base::MakeError("reading " + path + ": out of memory"));
    // PEM_read_bio_X509 skips blocks of other kinds (keys, CRLs) and stops
    // at the end of the data or at a certificate it cannot decode.
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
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
