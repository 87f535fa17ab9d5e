#pragma once

namespace base {

// Asks the C allocator to keep the memory it takes for buffers of a few
// megabytes, freed and taken again file after file, instead of handing it
// back to the system each time: every page it hands back is faulted in
// again by the next file. Memory freed beyond a few tens of megabytes is
// still returned. Call once, before the work that allocates; a no-op where
// the allocator has no such settings.
void KeepFreedBuffers();

// Hands back to the system what the allocator keeps freed, for a process
// that goes idle for long after its work (a watch between syncs). A no-op
// where the allocator hands it back by itself.
void ReturnFreedMemory();

}  // namespace base
