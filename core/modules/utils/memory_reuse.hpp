#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane {

// Makes the allocator keep freed memory for reuse instead of handing it back to the kernel at
// once. Segment and response buffers of a few MiB are allocated and freed all the time; fresh
// pages cost a fault each on first touch, which is slower than receiving the bytes. The HTTP
// client calls it when a process makes its first connection; calling it again changes nothing.
void keep_freed_memory_for_reuse();

// Hands the pages of freed memory in all of the allocator's arenas back to the kernel. Work that
// moves between threads leaves what it freed in the arena of the thread it ran on, where no other
// thread reuses it; call it after such a burst, off any path that waits for its result.
void give_back_freed_memory();

// Freed buffers kept for the next buffer of about their size, so that its pages are in memory
// already. The allocator's settings alone do not do it for buffers taken on one thread and freed
// on another: a thread's own arena unmaps each of its heaps (64 MiB) once all of it is free,
// whatever the trim threshold, and which arena a new thread gets is chance.
class buffer_pool_t {
public:
    // Keeps buffers of `min_capacity` bytes or more, up to `limit` bytes in all.
    buffer_pool_t(std::size_t limit, std::size_t min_capacity);
    buffer_pool_t(const buffer_pool_t&) = delete;
    buffer_pool_t& operator=(const buffer_pool_t&) = delete;

    // The process's pool for response bodies.
    static buffer_pool_t& shared();

    // An empty buffer with room for at least `size` bytes: the smallest kept one that fits
    // without being more than twice as large, else a new one (its room rounded up a little, so
    // that it fits bodies of about the same size later).
    std::vector<char> take(std::size_t size);
    // Keeps the buffer where it is large enough and there is room; frees it otherwise.
    void give_back(std::vector<char>&& buffer) noexcept;
    // Shares the buffer read-only; it goes back to the pool when the last owner lets go.
    std::shared_ptr<const std::vector<char>> share(std::vector<char>&& buffer);

    std::size_t kept_bytes() const;

private:
    const std::size_t _limit;
    const std::size_t _min_capacity;
    mutable std::mutex _mutex;
    // By capacity.
    std::multimap<std::size_t, std::vector<char>> _kept;
    std::size_t _kept_bytes = 0;
};

} // namespace korvane
