#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/core_media/format_description.hpp"
#include "platform/core_media/media_object.hpp"

namespace platform::media {

// A count of 1/timescale s.
struct media_time_t {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
};

struct sample_timing_t {
    media_time_t duration;
    media_time_t presentation_time;
    media_time_t decode_time;
};

// One block of bytes, allocated at once when it is appended.
class block_buffer_t : public ref_counted_t {
public:
    std::size_t length() const { return _length; }
    const char* data() const { return _bytes.get(); }

private:
    friend status_t block_buffer_create_empty(block_buffer_t**);
    friend status_t block_buffer_append_memory_block(block_buffer_t*, std::size_t);
    friend status_t block_buffer_get_data_pointer(block_buffer_t*, std::size_t, char**);
    block_buffer_t() = default;

    std::unique_ptr<char[]> _bytes;
    std::size_t _length = 0;
};

status_t block_buffer_create_empty(block_buffer_t** out);
// The buffer holds one block: a second append is refused, so is an empty one.
status_t block_buffer_append_memory_block(block_buffer_t* buffer, std::size_t length);
status_t block_buffer_get_data_pointer(block_buffer_t* buffer, std::size_t offset, char** out);

// One encoded frame: its bytes, its timing in its track's timescale and how it is coded.
class sample_buffer_t : public ref_counted_t {
public:
    const char* data() const { return _block->data(); }
    std::size_t size() const { return _size; }
    const sample_timing_t& timing() const { return _timing; }
    // Empty when the frame was made without one.
    format_description_t* format_description() const { return _description; }

    ~sample_buffer_t() override;

private:
    friend status_t sample_buffer_create(block_buffer_t*, format_description_t*, const sample_timing_t&,
                                         std::size_t, sample_buffer_t**);
    sample_buffer_t() = default;

    block_buffer_t* _block = nullptr;
    format_description_t* _description = nullptr;
    sample_timing_t _timing;
    std::size_t _size = 0;
};

// Takes its own counts of the block and the description; `size` must fit the block.
status_t sample_buffer_create(block_buffer_t* block, format_description_t* description,
                              const sample_timing_t& timing, std::size_t size, sample_buffer_t** out);

} // namespace platform::media
