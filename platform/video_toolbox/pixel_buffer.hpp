#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core_media/media_object.hpp"

namespace platform::video {

using media::fourcc;
using media::status_t;

inline constexpr std::uint32_t pixel_format_bgra = static_cast<std::uint32_t>(fourcc('B', 'G', 'R', 'A'));
inline constexpr std::uint32_t pixel_format_420f = static_cast<std::uint32_t>(fourcc('4', '2', '0', 'f'));
inline constexpr std::uint32_t pixel_format_420v = static_cast<std::uint32_t>(fourcc('4', '2', '0', 'v'));
inline constexpr std::uint32_t pixel_format_y420 = static_cast<std::uint32_t>(fourcc('y', '4', '2', '0'));

inline constexpr status_t status_unsupported_pixel_format = fourcc('p', 'f', 'm', 't');
inline constexpr status_t status_not_locked = fourcc('l', 'o', 'c', 'k');

// What a picture's planes need of the memory they live in.
struct pixel_storage_shape_t {
    std::uint32_t pixel_format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytes_per_row = 0; // of the first plane
    std::size_t size = 0;          // all planes
    friend bool operator==(const pixel_storage_shape_t&, const pixel_storage_shape_t&) = default;
};

// The memory of one picture. Its bytes are unset when made: whoever makes a picture writes them
// all. A renderer may supply storage it can read in place (see pixel_storage_pool_t).
class pixel_storage_t {
public:
    explicit pixel_storage_t(const pixel_storage_shape_t& shape);
    virtual ~pixel_storage_t();
    pixel_storage_t(const pixel_storage_t&) = delete;
    pixel_storage_t& operator=(const pixel_storage_t&) = delete;

    const pixel_storage_shape_t& shape() const { return _shape; }
    virtual std::uint8_t* data() = 0;

    // The picture bytes of all storage alive in the process, in use or idle in a pool.
    static std::size_t live_bytes();

private:
    pixel_storage_shape_t _shape;
};

// Recycles the storage of freed pixel buffers by shape, so that making a picture neither maps nor
// clears fresh pages. Storage comes from the allocator when one is given and it answers, else
// from the heap. Shared by the buffers it gave storage to, and freed buffers may come back on
// any thread.
class pixel_storage_pool_t {
public:
    using allocator_t = std::function<std::unique_ptr<pixel_storage_t>(const pixel_storage_shape_t&)>;

    explicit pixel_storage_pool_t(std::size_t max_idle = 8, allocator_t allocator = {})
        : _max_idle(max_idle), _allocator(std::move(allocator)) {}

    std::unique_ptr<pixel_storage_t> take(const pixel_storage_shape_t& shape);
    void give_back(std::unique_ptr<pixel_storage_t> storage);
    std::size_t idle() const;

private:
    const std::size_t _max_idle;
    const allocator_t _allocator;
    mutable std::mutex _mutex;
    std::vector<std::unique_ptr<pixel_storage_t>> _idle;
};

// A picture in host memory: one plane ('BGRA'), luma and interleaved chroma ('420f', '420v'), or
// three planes ('y420'). Rows of every plane start 64-byte aligned.
class pixel_buffer_t : public media::ref_counted_t {
public:
    struct plane_t {
        std::uint8_t* base = nullptr;
        std::size_t bytes_per_row = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    std::uint32_t pixel_format() const { return _format; }
    // The memory the planes live in.
    const pixel_storage_t& storage() const { return *_storage; }
    std::uint32_t width() const { return _width; }
    std::uint32_t height() const { return _height; }
    std::size_t plane_count() const { return _planes.size(); }
    // Only while the base address is locked; null otherwise or past the last plane.
    const plane_t* plane(std::size_t index) const;
    // Writable whatever the lock: the producer fills the buffer before handing it out.
    plane_t* mutable_plane(std::size_t index);

    ~pixel_buffer_t() override;

private:
    friend status_t pixel_buffer_create(std::uint32_t, std::uint32_t, std::uint32_t,
                                        const std::shared_ptr<pixel_storage_pool_t>&, pixel_buffer_t**);
    friend status_t pixel_buffer_lock_base_address(pixel_buffer_t*);
    friend status_t pixel_buffer_unlock_base_address(pixel_buffer_t*);
    pixel_buffer_t() = default;

    std::uint32_t _format = 0;
    std::uint32_t _width = 0;
    std::uint32_t _height = 0;
    std::unique_ptr<pixel_storage_t> _storage;
    std::vector<plane_t> _planes;
    std::atomic<int> _locks{0};
    std::shared_ptr<pixel_storage_pool_t> _pool;
};

// A buffer of the size and format, its bytes unset; 4:2:0 formats need an even size. The pool,
// when given, supplies and takes back the storage.
status_t pixel_buffer_create(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_format,
                             const std::shared_ptr<pixel_storage_pool_t>& pool, pixel_buffer_t** out);
// The next pixel_buffer_create on this thread returns `status` and makes nothing: for tests.
void inject_pixel_buffer_failure(status_t status);

// Read-only locks; they nest.
status_t pixel_buffer_lock_base_address(pixel_buffer_t* buffer);
status_t pixel_buffer_unlock_base_address(pixel_buffer_t* buffer);

} // namespace platform::video
