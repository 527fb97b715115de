#pragma once

#include <cstddef>
#include <stdexcept>

namespace korvane {

// A view of bytes someone else owns.
struct raw_data_t {
    const char* data = nullptr;
    std::size_t length = 0;

    // The `count` bytes from `offset`; throws std::out_of_range "invalid subdata" past the end.
    raw_data_t subdata(std::size_t offset, std::size_t count) const {
        if (offset > length || count > length - offset)
            throw std::out_of_range("invalid subdata");
        return {data + offset, count};
    }
};

} // namespace korvane
