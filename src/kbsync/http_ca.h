#pragma once

// Extra trusted certificates for the HTTP transport (used by http.cc only).

#include "base/error.h"
#include "kbsync/openssl_handles.h"

#include <string>
#include <vector>

namespace kbsync {

// Every PEM certificate in the file at `path`, in file order; other PEM
// blocks and text around them are skipped. Errors: the file's read error
// (Code::NotFound when missing), or "no certificate in PATH".
base::Result<std::vector<X509Ptr>> readCertificates(const std::string& path);

}  // namespace kbsync
