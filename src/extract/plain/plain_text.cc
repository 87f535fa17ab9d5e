#include "extract/readers.h"
#include "extract/text.h"

namespace extract {

base::Result<std::string> plainText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  if (binaryUnderTextName(in.data)) return base::Fail(notText());
  return decodeText(in.data);
}

}  // namespace extract
