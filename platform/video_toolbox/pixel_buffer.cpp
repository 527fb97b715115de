/*
 * Makes reference-counted pictures whose planes lie one after another in a single block of memory,
 * and recycles that block. pixel_buffer_create works out the plane layout, takes storage of that
 * exact shape from the pool or the heap, and points the planes into it. When the buffer is
 * destroyed its storage goes back to the pool, which the buffer keeps alive by sharing it. The
 * pool is guarded by a mutex, and the lock count and the byte counter are atomic.
 */
#include "platform/video_toolbox/pixel_buffer.hpp"

#include <atomic>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

namespace platform::video {

namespace {

constexpr std::size_t row_alignment = 64;
// Rounds up to a multiple of 64: 400 gives 463 / 64 = 7, so 448, while 448 itself stays 448.
std::size_t aligned(std::size_t bytes) {
    return (bytes + row_alignment - 1) / row_alignment * row_alignment;
}

// How one plane relates to the picture's size. Interleaved chroma counts as one pixel of two
// bytes, at half the width and height.
struct plane_shape_t {
    std::uint32_t width_divisor;
    std::uint32_t height_divisor;
    std::uint32_t bytes_per_pixel;
};

// The order here is the plane index callers use; an empty list means the format is not supported.
std::vector<plane_shape_t> shapes(std::uint32_t format) {
    switch (format) {
    case pixel_format_bgra:
        return {{1, 1, 4}};
    case pixel_format_420f:
    case pixel_format_420v:
        return {{1, 1, 1}, {2, 2, 2}};
    case pixel_format_y420:
        return {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}};
    default:
        return {};
    }
}

// Per thread, so a failure set by one thread cannot hit a buffer made on another.
thread_local std::optional<status_t> injected_failure;

std::atomic<std::size_t> storage_bytes_alive{0};

// Left uninitialised: every byte is written before the picture is handed out.
class heap_storage_t : public pixel_storage_t {
public:
    // The base class counts the bytes before they are allocated; if the allocation throws, its
    // destructor takes them off again.
    explicit heap_storage_t(const pixel_storage_shape_t& shape)
        : pixel_storage_t(shape), _bytes(std::make_unique_for_overwrite<std::uint8_t[]>(shape.size)) {}
    std::uint8_t* data() override { return _bytes.get(); }

private:
    std::unique_ptr<std::uint8_t[]> _bytes;
};

} // namespace

pixel_storage_t::pixel_storage_t(const pixel_storage_shape_t& shape) : _shape(shape) {
    // Relaxed is enough: the counter is a plain sum and orders no other memory.
    storage_bytes_alive.fetch_add(shape.size, std::memory_order_relaxed);
}

pixel_storage_t::~pixel_storage_t() {
    storage_bytes_alive.fetch_sub(_shape.size, std::memory_order_relaxed);
}

std::size_t pixel_storage_t::live_bytes() {
    return storage_bytes_alive.load(std::memory_order_relaxed);
}

void inject_pixel_buffer_failure(status_t status) {
    injected_failure = status;
}

std::unique_ptr<pixel_storage_t> pixel_storage_pool_t::take(const pixel_storage_shape_t& shape) {
    {
        // The lock covers only the search, so the allocator runs without it and does not hold up
        // other threads.
        std::lock_guard lock(_mutex);
        // The one given back last is the likeliest to be still in the caches.
        for (auto it = _idle.rbegin(); it != _idle.rend(); ++it)
            if ((*it)->shape() == shape) {
                auto storage = std::move(*it);
                // A reverse iterator's base is one element further on, so next comes first to
                // erase the element just moved from.
                _idle.erase(std::next(it).base());
                return storage;
            }
    }
    // Storage the allocator cannot make is plain memory: slower to show, but shown.
    if (_allocator)
        try {
            // A null result and a standard exception both lead to the heap. If that fails as well,
            // bad_alloc reaches the caller.
            if (auto storage = _allocator(shape))
                return storage;
        } catch (const std::exception&) {
        }
    return std::make_unique<heap_storage_t>(shape);
}

void pixel_storage_pool_t::give_back(std::unique_ptr<pixel_storage_t> storage) {
    // Declared before the lock, so it is destroyed after the lock is released. With a cap of 8,
    // the ninth storage returned pushes out the first; with a cap of 0 the new one goes at once.
    std::unique_ptr<pixel_storage_t> dropped;
    std::lock_guard lock(_mutex);
    _idle.push_back(std::move(storage));
    // Over the cap the one idle longest goes (freed once the lock is let go).
    if (_idle.size() > _max_idle) {
        dropped = std::move(_idle.front());
        _idle.erase(_idle.begin());
    }
}

std::size_t pixel_storage_pool_t::idle() const {
    std::lock_guard lock(_mutex);
    return _idle.size();
}

const pixel_buffer_t::plane_t* pixel_buffer_t::plane(std::size_t index) const {
    if (_locks.load(std::memory_order_acquire) <= 0 || index >= _planes.size())
        return nullptr;
    return &_planes[index];
}

pixel_buffer_t::plane_t* pixel_buffer_t::mutable_plane(std::size_t index) {
    return index < _planes.size() ? &_planes[index] : nullptr;
}

pixel_buffer_t::~pixel_buffer_t() {
    // The storage is null when creation failed to get any, and then nothing goes back.
    if (_pool && _storage)
        _pool->give_back(std::move(_storage));
}

status_t pixel_buffer_create(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_format,
                             const std::shared_ptr<pixel_storage_pool_t>& pool, pixel_buffer_t** out) {
    // The exchange clears the failure, so it strikes once, and before the arguments are looked at.
    if (const auto injected = std::exchange(injected_failure, std::nullopt))
        return *injected;
    const auto planes = shapes(pixel_format);
    if (out == nullptr || width == 0 || height == 0)
        return media::status_invalid_argument;
    if (planes.empty())
        return status_unsupported_pixel_format;
    // Chroma planes halve both sides, and an odd size would lose a column or row. BGRA has one
    // plane and may be odd.
    if (planes.size() > 1 && (width % 2 != 0 || height % 2 != 0))
        return media::status_invalid_argument;
    auto* buffer = new (std::nothrow) pixel_buffer_t();
    if (buffer == nullptr)
        return media::status_out_of_memory;
    buffer->_format = pixel_format;
    buffer->_width = width;
    buffer->_height = height;
    std::size_t total = 0;
    // For '420f' at 100 by 50, luma takes 128 * 50 = 6400 bytes and chroma, 50 pixels of two
    // bytes, 128 * 25 = 3200, so the total is 9600.
    for (const auto& shape : planes) {
        pixel_buffer_t::plane_t plane;
        plane.width = width / shape.width_divisor;
        plane.height = height / shape.height_divisor;
        plane.bytes_per_row = aligned(std::size_t{plane.width} * shape.bytes_per_pixel);
        total += plane.bytes_per_row * plane.height;
        buffer->_planes.push_back(plane);
    }
    const pixel_storage_shape_t shape{pixel_format, width, height, buffer->_planes.front().bytes_per_row,
                                      total};
    buffer->_pool = pool;
    try {
        buffer->_storage = pool ? pool->take(shape) : std::make_unique<heap_storage_t>(shape);
    } catch (const std::bad_alloc&) {
        media::ref_traits_t<pixel_buffer_t>::release(buffer, {});
        return media::status_out_of_memory;
    }
    std::uint8_t* const base = buffer->_storage->data();
    std::size_t offset = 0;
    // Repeats the sum from above, so each plane starts where the last one ends: at 0 and 6400 in
    // that example.
    for (auto& plane : buffer->_planes) {
        plane.base = base + offset;
        offset += plane.bytes_per_row * plane.height;
    }
    *out = buffer;
    return media::status_ok;
}

status_t pixel_buffer_lock_base_address(pixel_buffer_t* buffer) {
    if (buffer == nullptr)
        return media::status_invalid_argument;
    buffer->_locks.fetch_add(1, std::memory_order_acq_rel);
    return media::status_ok;
}

status_t pixel_buffer_unlock_base_address(pixel_buffer_t* buffer) {
    if (buffer == nullptr)
        return media::status_invalid_argument;
    // A failed exchange reloads the count, and the check runs again before each try, so racing
    // unlocks cannot take it below zero. After two locks, a third unlock returns
    // status_not_locked.
    int locks = buffer->_locks.load(std::memory_order_acquire);
    do {
        if (locks <= 0)
            return status_not_locked;
    } while (!buffer->_locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel));
    return media::status_ok;
}

} // namespace platform::video
