#include "base/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void KeepFreedBuffers() {
#if defined(__GLIBC__)
  // glibc serves blocks from 128 KiB up with their own mappings and trims
  // the heap's top past 128 KiB; it raises both limits by itself only after
  // such a block is freed, and not far enough for a worker's buffers: a
  // dry run over 45 MB of text took 7,400 page faults instead of 3,100.
  // Setting either limit stops the other from moving, so both are set.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace base
