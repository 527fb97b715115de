#pragma once

// Views of bytes held elsewhere, and the owned block a view copies into.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

// An owned, contiguous byte block.
using memory_block_t = std::vector<std::uint8_t>;

// A non-owning view of constant bytes; the bytes must outlive it.
struct const_raw_data_t {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    // From the offset to the end; an offset equal to size gives an empty view. Throws
    // std::out_of_range "invalid subdata" beyond the end.
    const_raw_data_t subdata(std::size_t offset) const;
    const_raw_data_t subdata(std::size_t offset, std::size_t length) const;

    // A new block holding the prefix followed by the viewed bytes.
    memory_block_t copy_to_memory_block(const memory_block_t& prefix = {}) const;
};

// A non-owning view of mutable bytes.
struct raw_data_t {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    raw_data_t subdata(std::size_t offset) const;
    raw_data_t subdata(std::size_t offset, std::size_t length) const;

    memory_block_t copy_to_memory_block(const memory_block_t& prefix = {}) const;

    operator const_raw_data_t() const { return {data, size}; }
};

} // namespace korvane
