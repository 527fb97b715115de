#pragma once

// What travels between a stream relay and its client: the request target, the text requests
// and replies, and the binary records of one stream byte and one RTP or RTCP packet.

#include "utils/raw_data.hpp"
#include "utils/url.hpp"
#include "videotools/my_rtsp/sdp.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace my_rtsp {

// One record: the medium's position and a view of its packet in the buffer that received it.
struct relay_record_t {
    std::size_t stream_index = 0;
    korvane::const_raw_data_t packet;
};

// The smallest record that can be classified: the stream byte and two packet bytes.
inline constexpr std::size_t min_relay_record_size = 3;
// Stream byte and the largest packet the local queue carries.
inline constexpr std::size_t max_queue_record_size = 65537;

// Throws std::runtime_error "too short" under three bytes.
relay_record_t split_relay_record(korvane::const_raw_data_t record);

// An RTCP sender report rather than an RTP packet: its second byte is 200.
bool is_sender_report(const relay_record_t& record);

// "/" and the segments joined with "/".
std::string relay_request_target(const korvane::url_t::path_t& path);

// "start" and " <index>" for every medium of the wanted kind (every medium without one).
std::string relay_start_request(const sdp_t& description, std::optional<sdp_t::medium_t::kind_t> wanted_kind);

// The relay's answer to "request_ipc".
struct relay_ipc_reply_t {
    enum class kind_t { denied, accepted, invalid };
    kind_t kind = kind_t::invalid;
    // Set only when accepted.
    std::string queue_name;
};

// "denied" exactly, or "accepted", one blank and a queue name of 1 to 255 characters from
// [A-Za-z0-9_.-]; anything else is invalid.
relay_ipc_reply_t parse_relay_ipc_reply(std::string_view reply);

// The reply to "describe": the first JSON value of the text, white space around it ignored.
// Throws the JSON errors, those of the description, and std::runtime_error for a medium whose
// index is not its position or whose clock rate is 0, since records are routed by position and
// timed by that rate.
sdp_t parse_relay_description(std::string_view reply);

} // namespace my_rtsp
