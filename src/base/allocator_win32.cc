#include "base/allocator.h"

namespace base {

// The Windows heap keeps freed blocks of this size for reuse by itself.
void KeepFreedBuffers() {}

}  // namespace base
