#pragma once

namespace korvane {

// Makes the allocator keep freed memory for reuse instead of handing it back to the kernel at
// once. Segment and response buffers of a few MiB are allocated and freed all the time; fresh
// pages cost a fault each on first touch, which is slower than receiving the bytes. The HTTP
// client calls it when a process makes its first connection; calling it again changes nothing.
void keep_freed_memory_for_reuse();

} // namespace korvane
