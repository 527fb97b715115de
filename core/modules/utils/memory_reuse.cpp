#include "utils/memory_reuse.hpp"

#include <malloc.h>

#include <bit>

namespace korvane {

void keep_freed_memory_for_reuse() {
    // Blocks up to 32 MiB (the allocator's largest mmap threshold) come from its heaps; the main
    // heap keeps up to 512 MiB of freed memory before trimming. A thread's arena still unmaps a
    // heap once all of it is free: buffer_pool_t keeps response bodies across that.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// The sanitizers' allocators stand in for the C library's, whose heap then holds nothing to give
// back; it is not even set up, and the first trims of two threads at once race in setting it up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_OWN_ALLOCATOR 1
#endif
#endif

void give_back_freed_memory() {
#ifndef KORVANE_OWN_ALLOCATOR
    malloc_trim(0);
#endif
}

buffer_pool_t::buffer_pool_t(std::size_t limit, std::size_t min_capacity)
    : _limit(limit), _min_capacity(min_capacity) {}

buffer_pool_t& buffer_pool_t::shared() {
    // As much as the allocator keeps before trimming; buffers under 64 KiB are cheap to make.
    // Never destroyed: shared buffers may outlive static objects, and give themselves back.
    static auto* pool = new buffer_pool_t(std::size_t(512) << 20, std::size_t(64) << 10);
    return *pool;
}

std::vector<char> buffer_pool_t::take(std::size_t size) {
    std::vector<char> buffer;
    if (size >= _min_capacity) {
        std::lock_guard lock(_mutex);
        const auto found = _kept.lower_bound(size);
        if (found != _kept.end() && found->first / 2 <= size) {
            buffer = std::move(found->second);
            _kept_bytes -= found->first;
            _kept.erase(found);
            return buffer;
        }
    }
    // Up to the next eighth of the power of two below: bodies of about the same size share
    // buffers, and the room past the bytes costs address space only until a later body uses it.
    std::size_t room = size;
    if (size >= _min_capacity) {
        const std::size_t step = std::bit_floor(size) / 8;
        room = (size + step - 1) / step * step;
    }
    buffer.reserve(room);
    return buffer;
}

void buffer_pool_t::give_back(std::vector<char>&& buffer) noexcept {
    const auto capacity = buffer.capacity();
    if (capacity < _min_capacity)
        return;
    try {
        std::lock_guard lock(_mutex);
        if (_kept_bytes + capacity > _limit)
            return;
        buffer.clear();
        _kept.emplace(capacity, std::move(buffer));
        _kept_bytes += capacity;
    } catch (...) {
        // Not kept: freed as any other buffer.
    }
}

std::shared_ptr<const std::vector<char>> buffer_pool_t::share(std::vector<char>&& buffer) {
    // Should the shared pointer's own allocation fail, it hands the buffer to the deleter.
    return std::shared_ptr<const std::vector<char>>(
        new std::vector<char>(std::move(buffer)), [this](const std::vector<char>* kept) {
            // Made without const above.
            std::unique_ptr<std::vector<char>> own(const_cast<std::vector<char>*>(kept));
            give_back(std::move(*own));
        });
}

std::size_t buffer_pool_t::kept_bytes() const {
    std::lock_guard lock(_mutex);
    return _kept_bytes;
}

} // namespace korvane
