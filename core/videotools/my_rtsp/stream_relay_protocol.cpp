/*
 * Turns the relay's replies and binary records into checked values and builds the texts sent to
 * it, keeping no state between calls. The description comes first: its media supply the indexes
 * that the start request lists, and the check that each index equals its position lets a record's
 * stream byte select a medium directly. A record is split before it is classified, because the
 * report test looks at the packet without the stream byte.
 */
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

#include "schemas/load_json_nl.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace my_rtsp {

relay_record_t split_relay_record(korvane::const_raw_data_t record) {
    // Leaves at least two packet bytes after the stream byte: 01 80 C8 gives stream 1 and packet
    // 80 C8, which is_sender_report accepts.
    if (record.size < min_relay_record_size)
        throw std::runtime_error("too short");
    return {record.data[0], record.subdata(1)};
}

bool is_sender_report(const relay_record_t& record) {
    return record.packet.size > 1 && record.packet.data[1] == 200;
}

std::string relay_request_target(const korvane::url_t::path_t& path) {
    return "/" + path.to_string();
}

std::string relay_start_request(const sdp_t& description,
                                std::optional<sdp_t::medium_t::kind_t> wanted_kind) {
    std::string request = "start";
    for (const auto& medium : description.media())
        if (!wanted_kind || medium.kind == *wanted_kind)
            request += " " + std::to_string(medium.index);
    return request;
}

namespace {

bool is_queue_name(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

relay_ipc_reply_t parse_relay_ipc_reply(std::string_view reply) {
    if (reply == "denied")
        return {relay_ipc_reply_t::kind_t::denied, {}};
    constexpr std::string_view accepted = "accepted ";
    // The blank is part of the prefix, so a bare "accepted" is invalid, and a second blank would
    // land in the name and be refused there.
    if (reply.substr(0, accepted.size()) == accepted) {
        const auto name = reply.substr(accepted.size());
        if (is_queue_name(name))
            return {relay_ipc_reply_t::kind_t::accepted, std::string(name)};
    }
    return {};
}

sdp_t parse_relay_description(std::string_view reply) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto begin = reply.find_first_not_of(blanks);
    // An all-blank reply becomes an empty text, because substr(npos) would throw std::out_of_range
    // instead of a JSON error.
    const auto text = begin == std::string_view::npos ? std::string_view{} : reply.substr(begin);
    sdp_t description = korvane::load_json_nl(text.data(), text.size()).get<sdp_t>();
    const auto& media = description.media();
    for (std::size_t position = 0; position < media.size(); ++position) {
        if (media[position].index != position)
            throw std::runtime_error("medium " + std::to_string(position) + " has index " +
                                     std::to_string(media[position].index));
        if (media[position].timebase == 0)
            throw std::runtime_error("medium " + std::to_string(position) + " has no clock rate");
    }
    return description;
}

} // namespace my_rtsp
