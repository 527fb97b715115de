#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <type_traits>

namespace korvane {

// Reads bits from a byte stream, most significant bit of each byte first.
class ibitstream_t {
public:
    explicit ibitstream_t(std::istream& source) : _source(source) {}

    // Moves to the next bit, loading a byte when the current one is used up; throws
    // "ibitstream exhausted" when the stream has no more.
    void advance();

    // The next n bits, the first read ending up most significant.
    template <typename T> T read(std::uint8_t n) {
        static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>);
        if (n > sizeof(T) * 8)
            throw std::invalid_argument("ibitstream read wider than its result");
        T result = 0;
        for (std::uint8_t left = n; left > 0; --left) {
            advance();
            const T bit = (_current >> (7 - _bit_index)) & 1u;
            result |= static_cast<T>(bit << (left - 1));
        }
        return result;
    }

    std::size_t bytes_loaded() const { return _bytes_loaded; }

private:
    std::istream& _source;
    std::uint8_t _current = 0;
    // A new reader stands on the last bit of an empty byte, so its first read loads one.
    std::uint8_t _bit_index = 7;
    std::size_t _bytes_loaded = 0;
};

} // namespace korvane
