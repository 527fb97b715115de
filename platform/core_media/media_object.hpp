#pragma once

// Shared pieces of the media buffer stand-ins: status codes, reference counts and failure
// injection for tests.

#include <atomic>
#include <cstdint>
#include <functional>

namespace platform::media {

using status_t = std::int32_t;

constexpr status_t fourcc(char a, char b, char c, char d) {
    return static_cast<status_t>((std::uint32_t(std::uint8_t(a)) << 24) |
                                 (std::uint32_t(std::uint8_t(b)) << 16) |
                                 (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d)));
}

inline constexpr status_t status_ok = 0;
inline constexpr status_t status_invalid_argument = fourcc('p', 'a', 'r', 'm');
inline constexpr status_t status_bad_parameter_set = fourcc('p', 's', 'e', 't');
inline constexpr status_t status_out_of_memory = fourcc('m', 'e', 'm', '!');

// An object that lives as long as someone holds a count; created with one.
class ref_counted_t {
public:
    ref_counted_t(const ref_counted_t&) = delete;
    ref_counted_t& operator=(const ref_counted_t&) = delete;

    void retain() const noexcept { _count.fetch_add(1, std::memory_order_relaxed); }
    // True for the call that dropped the last count: the caller then frees the object.
    bool release_is_last() const noexcept { return _count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int count() const noexcept { return _count.load(std::memory_order_relaxed); }

protected:
    ref_counted_t() = default;
    virtual ~ref_counted_t() = default;

private:
    mutable std::atomic<int> _count{1};
};

// What an owner of platform references needs to know of these objects.
template <class T> struct ref_traits_t {
    using reference_t = T*;
    static void retain(T* object) { object->retain(); }
    static void release(T* object, const std::function<void(T*)>& before_free) {
        if (!object->release_is_last())
            return;
        if (before_free)
            before_free(object);
        delete object;
    }
};

// Calls that tests can make fail.
enum class media_call_t {
    create_format_description,
    block_buffer_create_empty,
    block_buffer_append_memory_block,
    block_buffer_get_data_pointer,
    sample_buffer_create,
};

// The next such call on this thread returns `status` and does nothing else.
void inject_failure(media_call_t call, status_t status);

namespace detail {
// The injected status for this call, once; status_ok when none is waiting.
status_t take_injected_failure(media_call_t call);
} // namespace detail

} // namespace platform::media
