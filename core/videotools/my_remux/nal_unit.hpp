#pragma once

#include <cstddef>
#include <cstdint>

namespace my_remux::mp4 {

// A view of one NAL unit in someone else's bytes, with a bit-reading position.
class NALUnit {
public:
    NALUnit(const std::uint8_t* data, std::size_t length) : _data(data), _length(length) {}
    virtual ~NALUnit() = default;
    NALUnit(const NALUnit&) = default;
    NALUnit& operator=(const NALUnit&) = default;

    const std::uint8_t* data() const { return _data; }
    std::size_t length() const { return _length; }

    void ResetBitstream() { _bit_position = 0; }
    std::size_t bit_position() const { return _bit_position; }

private:
    const std::uint8_t* _data;
    std::size_t _length;
    std::size_t _bit_position = 0;
};

} // namespace my_remux::mp4
