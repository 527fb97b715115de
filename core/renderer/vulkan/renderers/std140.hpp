#pragma once

// Uniform blocks as the shaders declare them (std140): each member is padded to its alignment and
// appended; bools are 32-bit 0 or 1, 3 x 3 matrices three 16-byte columns, array elements 16 bytes
// apart. Writes straight into mapped memory, or only counts bytes when given no destination.

#include <cstddef>
#include <cstdint>
#include <span>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace my_vulkan {

class std140_writer_t {
public:
    // With a null destination only the size is counted.
    explicit std140_writer_t(std::byte* destination = nullptr) : _out(destination) {}

    std140_writer_t& write(float value);
    std140_writer_t& write(int32_t value);
    std140_writer_t& write(uint32_t value);
    std140_writer_t& write(bool value);
    std140_writer_t& write(const glm::vec2& value);
    std140_writer_t& write(const glm::vec3& value);
    std140_writer_t& write(const glm::vec4& value);
    std140_writer_t& write(const glm::mat3& value);
    std140_writer_t& write(const glm::mat4& value);
    // An array of floats: one element per 16 bytes.
    std140_writer_t& write(std::span<const float> values);

    // Bytes written so far; no padding follows the last member.
    std::size_t size() const { return _size; }

private:
    void align(std::size_t alignment);
    void put(const void* bytes, std::size_t count);

    std::byte* _out;
    std::size_t _size = 0;
};

// A block's buffer size: its byte length rounded up to 16.
constexpr std::size_t std140_buffer_size(std::size_t length) {
    return (length + 15) / 16 * 16;
}

// Each uniform block type provides `void write_std140(std140_writer_t&, const T&)`, writing its
// members in declaration order; found by argument-dependent lookup.
template <class T> std::size_t std140_length(const T& value) {
    std140_writer_t counter;
    write_std140(counter, value);
    return counter.size();
}

} // namespace my_vulkan
