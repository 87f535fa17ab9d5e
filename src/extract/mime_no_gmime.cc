// A build without GMime cannot parse header blocks, so e-mail messages and
// web archives are refused as unsupported, each for itself; the rest of the
// run goes on.

#include "extract/mime.h"

namespace extract {

base::Result<std::vector<std::pair<std::string, std::string>>> headerFields(std::string_view) {
  return base::Fail(base::MakeError("unsupported: this build reads no e-mail or web archives (built without GMime)",
                                    base::Code::Unsupported));
}

MIMEParams contentTypeParams(std::string_view) { return {}; }

std::string dispositionFilename(std::string_view) { return {}; }

}  // namespace extract
