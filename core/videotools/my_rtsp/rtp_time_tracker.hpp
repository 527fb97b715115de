#pragma once

#include <cstdint>
#include <optional>

namespace my_rtsp {

// Gives the RTP timestamps of one stream the sender's NTP time: anchored by each sender report,
// then carried forward from packet to packet.
class rtp_time_tracker_t {
public:
    // Two timestamps that denote the same instant.
    struct time_mapping_t {
        std::uint64_t ntp_timestamp = 0;
        std::uint32_t rtp_timestamp = 0;
    };

    explicit rtp_time_tracker_t(std::uint32_t rtp_timestamp_frequency);

    void set_rtp_timestamp_frequency(std::uint32_t rtp_timestamp_frequency);
    // Replaces the anchor outright.
    void consume_rtp_ntp_mapping(const time_mapping_t& mapping);
    bool has_time_mapping() const { return _time_mapping.has_value(); }

    // The NTP time of the RTP timestamp, which becomes the new anchor; nothing before the first
    // sender report, and nothing at a clock rate of 0.
    std::optional<std::uint64_t> consume_rtp_time(std::uint32_t rtp_timestamp);

    // Throws for a clock rate of 0.
    static std::uint64_t rtp_to_ntp(std::uint32_t rtp_timestamp, std::uint32_t rate,
                                    const time_mapping_t& mapping);

private:
    std::uint32_t _rtp_timestamp_frequency;
    std::optional<time_mapping_t> _time_mapping;
};

} // namespace my_rtsp
