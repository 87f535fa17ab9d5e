#pragma once

namespace base {

// Asks the C allocator to keep the memory it takes for buffers of a few
// megabytes, freed and taken again file after file, instead of handing it
// back to the system each time: every page it hands back is faulted in
// again by the next file. Memory freed beyond a few tens of megabytes is
// still returned. Call once, before the work that allocates; a no-op where
// the allocator has no such settings.
void KeepFreedBuffers();

}  // namespace base
