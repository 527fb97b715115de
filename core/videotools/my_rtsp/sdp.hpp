#pragma once

#include <boost/container/flat_map.hpp>
#include <boost/describe/enum.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace my_rtsp {

// Parameter sets of an H.264 stream, each one NAL unit without start code.
struct h264_extradata_t {
    std::optional<std::vector<std::uint8_t>> pps;
    std::optional<std::vector<std::uint8_t>> sps;
};

// Parameter sets of an H.265 stream, in the order the description lists them.
struct h265_extradata_t {
    std::vector<std::vector<std::uint8_t>> pps;
    std::vector<std::vector<std::uint8_t>> sps;
    std::vector<std::vector<std::uint8_t>> vps;
};

// Splits at commas (a run of them is one separator) and decodes every piece from base64; an
// empty piece gives an empty unit.
std::vector<std::vector<std::uint8_t>> base64_decode_packets(const std::string& text);

// The description of one relayed session.
class sdp_t {
public:
    struct attributes_t {
        // Index in lines of the "a=control:" line.
        std::optional<std::size_t> control_attribute_index;
        std::vector<std::string> lines;
    };

    struct medium_t {
        enum class kind_t { audio = 0, video = 1, application = 2 };
        BOOST_DESCRIBE_NESTED_ENUM(kind_t, audio, video, application)

        kind_t kind = kind_t::audio;
        // The payload type of the "m=" line.
        std::uint8_t codec_id = 0;
        std::string codec_name;
        // The RTP clock rate.
        std::uint32_t timebase = 0;
        std::string control_str;
        boost::container::flat_map<std::string, std::string> format_parameters;
        // Position in the session: the stream index the relay puts before every packet.
        std::size_t index = 0;
        std::size_t num_channels = 1;
        attributes_t attributes;

        // With a text, every line of it is consumed in order; "\r" and "\n" each end a line.
        explicit medium_t(std::size_t index = 0, std::optional<std::string_view> text = std::nullopt);

        // Interprets one line and keeps it in attributes; a line that fails to interpret throws
        // and is not kept, and fields set by earlier lines stay set.
        void consume(const std::string& line);

        h264_extradata_t get_h264_extradata() const;
        h265_extradata_t get_h265_extradata() const;
    };

    const std::string& control_str() const { return _control_str; }
    const std::vector<medium_t>& media() const { return _media; }
    const attributes_t& global_attributes() const { return _global_attributes; }

    // Sets the control URL and keeps one "a=control:" line for it in the global attributes.
    void set_control_str(const std::string& control);

    friend void from_json(const nlohmann::json& j, sdp_t& sdp);

private:
    std::string _control_str;
    std::vector<medium_t> _media;
    attributes_t _global_attributes;
};

void from_json(const nlohmann::json& j, sdp_t::medium_t::kind_t& kind);
void to_json(nlohmann::json& j, sdp_t::medium_t::kind_t kind);
void from_json(const nlohmann::json& j, sdp_t::attributes_t& attributes);
void to_json(nlohmann::json& j, const sdp_t::attributes_t& attributes);
void from_json(const nlohmann::json& j, sdp_t::medium_t& medium);
void to_json(nlohmann::json& j, const sdp_t::medium_t& medium);
void from_json(const nlohmann::json& j, sdp_t& sdp);

} // namespace my_rtsp
