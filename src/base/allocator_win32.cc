#include "base/allocator.h"

namespace base {

// The Windows heap keeps freed blocks of this size for reuse by itself.
void KeepFreedBuffers() {}

// The Windows heap decommits what it no longer needs by itself.
void ReturnFreedMemory() {}

}  // namespace base
