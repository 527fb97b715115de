/*
 * Steps a bit reader forward, fetching a new byte from the stream once the current one's last bit
 * is passed.
 */
#include "videotools/my_rtsp/ibitstream.hpp"

namespace korvane {

void ibitstream_t::advance() {
    if (_bit_index != 7) {
        ++_bit_index;
        return;
    }
    const auto c = _source.get();
    if (_source.fail() || _source.bad())
        throw std::runtime_error("ibitstream exhausted");
    _current = static_cast<std::uint8_t>(c);
    _bit_index = 0;
    ++_bytes_loaded;
}

} // namespace korvane
