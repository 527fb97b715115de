/*
 * Cuts views and copies them into owned blocks, for the constant and the mutable view alike. A
 * subdata call checks its range before it forms the new pointer, and both copy methods share one
 * helper.
 */
#include "utils/raw_data.hpp"

#include <stdexcept>

namespace korvane {

namespace {

// Written so that offset + length cannot wrap.
void check_range(std::size_t size, std::size_t offset, std::size_t length) {
    // The offset is tested first because size - offset would wrap for an offset beyond the end.
    // With size 10 and offset 8, length 2 passes and 3 throws.
    if (offset > size || length > size - offset)
        throw std::out_of_range("invalid subdata");
}

memory_block_t copy_with_prefix(const memory_block_t& prefix, const std::uint8_t* data, std::size_t size) {
    memory_block_t block;
    block.reserve(prefix.size() + size);
    block.insert(block.end(), prefix.begin(), prefix.end());
    // An empty view may hold a null pointer, so only the prefix is copied for it.
    if (size != 0)
        block.insert(block.end(), data, data + size);
    return block;
}

} // namespace

const_raw_data_t const_raw_data_t::subdata(std::size_t offset) const {
    check_range(size, offset, 0);
    return {data + offset, size - offset};
}

const_raw_data_t const_raw_data_t::subdata(std::size_t offset, std::size_t length) const {
    check_range(size, offset, length);
    return {data + offset, length};
}

memory_block_t const_raw_data_t::copy_to_memory_block(const memory_block_t& prefix) const {
    return copy_with_prefix(prefix, data, size);
}

raw_data_t raw_data_t::subdata(std::size_t offset) const {
    check_range(size, offset, 0);
    return {data + offset, size - offset};
}

raw_data_t raw_data_t::subdata(std::size_t offset, std::size_t length) const {
    check_range(size, offset, length);
    return {data + offset, length};
}

memory_block_t raw_data_t::copy_to_memory_block(const memory_block_t& prefix) const {
    return copy_with_prefix(prefix, data, size);
}

} // namespace korvane
