#include "utils/memory_reuse.hpp"

#include <malloc.h>

namespace korvane {

void keep_freed_memory_for_reuse() {
    // Blocks up to 32 MiB (the allocator's largest mmap threshold) come from its heaps, which
    // keep up to 512 MiB of freed memory before trimming.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

} // namespace korvane
