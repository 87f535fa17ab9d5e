#include "extract/readers.h"
#include "extract/text.h"

#include <string>
#include <utility>

namespace extract {

base::Result<std::string> plainText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  if (binaryUnderTextName(in.data)) return base::Fail(notText());
  return decodeText(in.data);
}

base::Result<std::string> plainTextInPlace(const Input& in) {
  // Plain text, the most common family, becomes its text in the bytes' own
  // storage: decoding and cleaning each into a copy of the document cost
  // more than either of them.
  TKB_TRY(in.ctx.Err());
  if (binaryUnderTextName(*in.owned)) return base::Fail(notText());
  std::string text = std::move(*in.owned);
  decodeAndCleanInPlace(text);
  return text;
}

}  // namespace extract
