#pragma once

#include "utils/generic_char_array_buffer.hpp"

#include <cstddef>
#include <istream>

namespace korvane {

// An input stream that reads a byte range in place, without copying it; the range must outlive
// the stream.
class char_array_stream_t : public std::istream {
public:
    char_array_stream_t(const char* data, std::size_t size) : std::istream(nullptr), _buffer(data, size) {
        rdbuf(&_buffer);
    }

private:
    generic_char_array_buffer_t<const char> _buffer;
};

} // namespace korvane
