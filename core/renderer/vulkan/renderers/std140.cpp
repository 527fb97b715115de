/*
 * Appends values to a uniform block: each write aligns the running size, then puts its bytes
 * there. The size advances alike with or without a destination, so a counting pass gives the room
 * a writing pass needs.
 */
#include "renderer/vulkan/renderers/std140.hpp"

#include <cstring>

namespace my_vulkan {

// Rounds up by integer division: size 4 with alignment 8 gives 11 / 8 * 8 = 8. The gap is zeroed
// so that no stale bytes stay in the block.
void std140_writer_t::align(std::size_t alignment) {
    const std::size_t aligned = (_size + alignment - 1) / alignment * alignment;
    if (_out && aligned > _size)
        std::memset(_out + _size, 0, aligned - _size);
    _size = aligned;
}

void std140_writer_t::put(const void* bytes, std::size_t count) {
    if (_out)
        std::memcpy(_out + _size, bytes, count);
    _size += count;
}

std140_writer_t& std140_writer_t::write(float value) {
    align(4);
    put(&value, 4);
    return *this;
}

std140_writer_t& std140_writer_t::write(int32_t value) {
    align(4);
    put(&value, 4);
    return *this;
}

std140_writer_t& std140_writer_t::write(uint32_t value) {
    align(4);
    put(&value, 4);
    return *this;
}

std140_writer_t& std140_writer_t::write(bool value) {
    return write(uint32_t(value ? 1 : 0));
}

std140_writer_t& std140_writer_t::write(const glm::vec2& value) {
    align(8);
    put(&value, 8);
    return *this;
}

// Only 12 bytes are used, so a float written next goes into the remaining 4.
std140_writer_t& std140_writer_t::write(const glm::vec3& value) {
    align(16);
    put(&value, 12);
    return *this;
}

std140_writer_t& std140_writer_t::write(const glm::vec4& value) {
    align(16);
    put(&value, 16);
    return *this;
}

std140_writer_t& std140_writer_t::write(const glm::mat3& value) {
    for (int column = 0; column < 3; ++column) {
        align(16);
        put(&value[column], 12);
    }
    // The last column ends 4 bytes short; this makes a matrix at 0 end at 48, not 44.
    align(16);
    return *this;
}

std140_writer_t& std140_writer_t::write(const glm::mat4& value) {
    align(16);
    put(&value, 64);
    return *this;
}

std140_writer_t& std140_writer_t::write(std::span<const float> values) {
    for (const float value : values) {
        align(16);
        put(&value, 4);
    }
    align(16);
    return *this;
}

} // namespace my_vulkan
