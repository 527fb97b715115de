/*
 * Builds encoded frames in steps: create an empty block, append its memory, fill it through the
 * data pointer, then wrap it in a sample with timing and an optional description. Each call first
 * returns a waiting injected status, and results are reference counted.
 */
#include "platform/core_media/sample_buffer.hpp"

#include <new>

namespace platform::media {

status_t block_buffer_create_empty(block_buffer_t** out) {
    if (const status_t injected = detail::take_injected_failure(media_call_t::block_buffer_create_empty))
        return injected;
    if (out == nullptr)
        return status_invalid_argument;
    *out = new (std::nothrow) block_buffer_t();
    return *out ? status_ok : status_out_of_memory;
}

status_t block_buffer_append_memory_block(block_buffer_t* buffer, std::size_t length) {
    if (const status_t injected =
            detail::take_injected_failure(media_call_t::block_buffer_append_memory_block))
        return injected;
    if (buffer == nullptr || length == 0 || buffer->_bytes)
        return status_invalid_argument;
    // The bytes are left uninitialised for the caller to fill. The length is set only after the
    // allocation succeeds, so a failed append leaves the buffer empty and open to another try.
    buffer->_bytes.reset(new (std::nothrow) char[length]);
    if (!buffer->_bytes)
        return status_out_of_memory;
    buffer->_length = length;
    return status_ok;
}

status_t block_buffer_get_data_pointer(block_buffer_t* buffer, std::size_t offset, char** out) {
    if (const status_t injected = detail::take_injected_failure(media_call_t::block_buffer_get_data_pointer))
        return injected;
    // An empty buffer has length 0, so even offset 0 is refused; with 10 bytes, 9 is the last
    // offset accepted.
    if (buffer == nullptr || out == nullptr || offset >= buffer->_length)
        return status_invalid_argument;
    *out = buffer->_bytes.get() + offset;
    return status_ok;
}

status_t sample_buffer_create(block_buffer_t* block, format_description_t* description,
                              const sample_timing_t& timing, std::size_t size, sample_buffer_t** out) {
    if (const status_t injected = detail::take_injected_failure(media_call_t::sample_buffer_create))
        return injected;
    if (block == nullptr || out == nullptr || size > block->length())
        return status_invalid_argument;
    auto* sample = new (std::nothrow) sample_buffer_t();
    if (sample == nullptr)
        return status_out_of_memory;
    // Counts are taken only after the allocation, so a failed call leaves them unchanged.
    block->retain();
    if (description)
        description->retain();
    sample->_block = block;
    sample->_description = description;
    sample->_timing = timing;
    sample->_size = size;
    *out = sample;
    return status_ok;
}

sample_buffer_t::~sample_buffer_t() {
    // Needs no null test, since sample_buffer_create sets the block on every sample it makes. The
    // block is freed here only if this was its last count.
    ref_traits_t<block_buffer_t>::release(_block, {});
    if (_description)
        ref_traits_t<format_description_t>::release(_description, {});
}

} // namespace platform::media
