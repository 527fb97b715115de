// Arbitrary bytes as the NAL units of one reassembled unit (each a length byte and its bytes),
// searched for a frame counter: the reader either finds one, finds none or reports "malformed
// packet", never reading past a unit.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "videotools/my_rtsp/rtsp_packet_merger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each unit in a block of its own, so that a read past its end is one past the allocation.
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = data[i++];
        const std::size_t taken = length < size - i ? length : size - i;
        blocks.emplace_back(data + i, data + i + taken);
        i += taken;
    }
    my_rtsp::rtsp_packet_t unit;
    for (const auto& block : blocks) {
        unit.nal_units.push_back({block.data(), block.size()});
        try {
            (void)my_rtsp::rtsp_packet_merger_t::sei_frame_counter({block.data(), block.size()});
        } catch (const std::exception&) {
        }
    }
    my_rtsp::rtsp_packet_merger_t merger(
        1, my_rtsp::rtsp_packet_merger_t::merge_mode_t::sei_frame_counter,
        [](my_rtsp::rtsp_packet_t, std::size_t) {}, 2);
    (void)merger.get_packet_identifier(unit);
    return 0;
}
