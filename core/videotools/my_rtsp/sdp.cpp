/*
 * Parses the text of an SDP media section line by line into a medium, extracts H.264 and H.265
 * parameter sets from its format parameters on request, and converts it from and to JSON. Lines go
 * through consume, which picks a handler by prefix and then keeps the raw line in
 * attributes.lines. Handlers check before they assign, so a line that throws leaves the medium
 * unchanged. Parsing only splits the fmtp line; base64 decoding waits until the sets are asked
 * for.
 */
#include "videotools/my_rtsp/sdp.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/json_enum_case_insensitive.hpp"
#include "serialization/base64.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace my_rtsp {

namespace {

using medium_t = sdp_t::medium_t;

// Adjacent separators give empty words, so a doubled blank changes the count.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    boost::split(result, text, boost::is_any_of(" \t"), boost::token_compress_off);
    return result;
}

// A decimal for an unsigned field; lexical_cast alone would wrap "-1".
template <typename T> T unsigned_decimal(const std::string& text) {
    if (!text.empty() && text.front() == '-')
        throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
    return boost::lexical_cast<T>(text);
}

medium_t::kind_t kind_by_name(const std::string& word) {
    if (word == "audio")
        return medium_t::kind_t::audio;
    if (word == "video")
        return medium_t::kind_t::video;
    if (word == "application")
        return medium_t::kind_t::application;
    throw std::runtime_error(
        (boost::format("%s is unsupported. Supported values are: %s") % word % "audio,video,application")
            .str());
}

// Expects for instance "video 0 RTP/AVP 96". The port is not read, and a list of payload types
// such as "96 97" makes five words and throws.
void consume_media_line(medium_t& medium, std::string_view rest) {
    const auto parts = words(rest);
    if (parts.size() != 4)
        throw std::runtime_error("expected 4 word medium description");
    const auto kind = kind_by_name(parts[0]);
    if (parts[2] != "RTP/AVP")
        throw std::runtime_error("expected RTP/AVP medium");
    // Through the mask below, 300 becomes 44 and -1 becomes 255; text that is no integer throws
    // before anything is assigned.
    const auto payload_type = boost::lexical_cast<long long>(parts[3]);
    medium.kind = kind;
    // The payload type field is 7 bits; a larger number keeps its low byte.
    medium.codec_id = static_cast<std::uint8_t>(payload_type & 0xFF);
}

// The first word still holds "rtpmap:96"; its number is not compared with the codec_id of the
// media line. "H264/90000" leaves the channel count as it was, "L16/44100/2" sets it to 2.
void consume_rtpmap(medium_t& medium, std::string_view rest) {
    const auto parts = words(rest);
    if (parts.size() != 2)
        throw std::runtime_error("expected 2 word rtpmap");
    std::vector<std::string> encoding;
    boost::split(encoding, parts[1], boost::is_any_of("/"), boost::token_compress_off);
    if (encoding.size() < 2)
        throw std::runtime_error("could not find codec-name in rtpmap");
    const auto timebase = unsigned_decimal<std::uint32_t>(encoding[1]);
    const auto channels =
        encoding.size() > 2 ? unsigned_decimal<std::size_t>(encoding[2]) : medium.num_channels;
    medium.codec_name = encoding[0];
    medium.timebase = timebase;
    medium.num_channels = channels;
}

// More lenient than the other handlers: a line without a blank or a piece without "=" is skipped.
// A repeated key takes the later value.
void consume_fmtp(medium_t& medium, const std::string& line) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos)
        return;
    std::vector<std::string> pieces;
    boost::split(pieces, line.substr(blank + 1), boost::is_any_of(";"), boost::token_compress_on);
    for (const auto& piece : pieces) {
        // The split is at the first "=", so base64 padding stays in the value: "a=bc==" gives
        // "bc==".
        const auto equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        medium.format_parameters[boost::trim_copy(piece.substr(0, equals))] =
            boost::trim_copy(piece.substr(equals + 1));
    }
}

const std::string* find_parameter(const medium_t& medium, const char* key) {
    const auto it = medium.format_parameters.find(key);
    return it == medium.format_parameters.end() ? nullptr : &it->second;
}

} // namespace

// Yields one unit per piece, empty ones included: an empty text or a trailing comma gives an empty
// unit, while doubled commas count as one. Callers must check for empty units before they read a
// type byte.
std::vector<std::vector<std::uint8_t>> base64_decode_packets(const std::string& text) {
    std::vector<std::string> pieces;
    boost::split(pieces, text, boost::is_any_of(","), boost::token_compress_on);
    std::vector<std::vector<std::uint8_t>> units;
    units.reserve(pieces.size());
    for (const auto& piece : pieces) {
        auto& unit = units.emplace_back();
        if (!piece.empty())
            base64encdec::decode_vector(piece, unit);
    }
    return units;
}

// Without a text the medium keeps its defaults and the index. CR and LF each end a line, so CRLF
// adds an empty line to attributes.lines.
medium_t::medium_t(std::size_t index_, std::optional<std::string_view> text) : index(index_) {
    if (!text)
        return;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == '\r' || c == '\n') {
            consume(std::string(text->substr(begin, i - begin)));
            begin = i + 1;
        }
    }
    // The text after the last line end is a line of its own unless it is empty.
    if (begin < text->size())
        consume(std::string(text->substr(begin)));
}

void medium_t::consume(const std::string& line) {
    if (line.starts_with("m=")) {
        consume_media_line(*this, std::string_view(line).substr(2));
    } else if (line.starts_with("a=rtpmap:")) {
        consume_rtpmap(*this, std::string_view(line).substr(2));
    } else if (line.starts_with("a=fmtp:")) {
        consume_fmtp(*this, line);
    } else if (line.starts_with("a=control:")) {
        control_str = line.substr(10);
        // The size before the push is the position this line is about to get. A later control line
        // replaces both values.
        attributes.control_attribute_index = attributes.lines.size();
    }
    attributes.lines.push_back(line);
}

// The type is the low five bits of the first byte: 0x67 is an SPS, 0x68 a PPS. Of several sets of
// one type the last is kept.
h264_extradata_t medium_t::get_h264_extradata() const {
    h264_extradata_t extradata;
    const std::string* sets = find_parameter(*this, "sprop-parameter-sets");
    if (!sets)
        return extradata;
    for (auto& unit : base64_decode_packets(*sets)) {
        if (unit.empty())
            continue;
        switch (unit[0] & 0x1F) {
        case 7:
            extradata.sps = std::move(unit);
            break;
        case 8:
            extradata.pps = std::move(unit);
            break;
        default:
            break;
        }
    }
    return extradata;
}

// The key alone tells the kind of a set; the type byte is not checked. All non-empty sets are
// kept, in the order of the text.
h265_extradata_t medium_t::get_h265_extradata() const {
    h265_extradata_t extradata;
    const auto collect = [this](const char* key, std::vector<std::vector<std::uint8_t>>& target) {
        const std::string* sets = find_parameter(*this, key);
        if (!sets)
            return;
        for (auto& unit : base64_decode_packets(*sets)) {
            if (!unit.empty())
                target.push_back(std::move(unit));
        }
    };
    collect("sprop-vps", extradata.vps);
    collect("sprop-sps", extradata.sps);
    collect("sprop-pps", extradata.pps);
    return extradata;
}

void sdp_t::set_control_str(const std::string& control) {
    _control_str = control;
    std::string line = "a=control:" + control;
    auto& attributes = _global_attributes;
    // The index can come from JSON and may lie past the end; then a line is appended instead of
    // writing out of range.
    if (attributes.control_attribute_index && *attributes.control_attribute_index < attributes.lines.size()) {
        attributes.lines[*attributes.control_attribute_index] = std::move(line);
    } else {
        attributes.control_attribute_index = attributes.lines.size();
        attributes.lines.push_back(std::move(line));
    }
}

void from_json(const nlohmann::json& j, sdp_t::medium_t::kind_t& kind) {
    korvane::json_enum_case_insensitive::from_json(j, kind);
}

void to_json(nlohmann::json& j, sdp_t::medium_t::kind_t kind) {
    korvane::json_enum_case_insensitive::to_json(j, kind);
}

// The index is not checked against the lines here; set_control_str does so before it writes.
void from_json(const nlohmann::json& j, sdp_t::attributes_t& attributes) {
    korvane::deserialize_handlestr(j, "control_attribute_index", attributes.control_attribute_index);
    korvane::deserialize(j, "lines", attributes.lines);
}

void to_json(nlohmann::json& j, const sdp_t::attributes_t& attributes) {
    j = nlohmann::json{{"control_attribute_index", nullptr}, {"lines", attributes.lines}};
    if (attributes.control_attribute_index)
        j["control_attribute_index"] = *attributes.control_attribute_index;
}

void from_json(const nlohmann::json& j, sdp_t::medium_t& medium) {
    using korvane::json_detail::convert;
    // Filled aside and moved at the end, so a missing key or a wrong type leaves the caller's
    // medium as it was. Only "attributes" may be absent.
    sdp_t::medium_t read(0);
    read.kind = j.at("kind").get<sdp_t::medium_t::kind_t>();
    read.codec_id = convert<std::uint8_t>(j.at("codec_id"));
    read.codec_name = j.at("codec_name").get<std::string>();
    read.timebase = convert<std::uint32_t>(j.at("timebase"));
    read.num_channels = convert<std::size_t>(j.at("num_channels"));
    read.control_str = j.at("control_str").get<std::string>();
    read.index = convert<std::size_t>(j.at("index"));
    const auto& parameters = j.at("format_parameters");
    // items() would also walk an array, with the positions as keys, so the type is checked first.
    if (!parameters.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be object, but is ") + parameters.type_name(), &parameters);
    for (const auto& [key, value] : parameters.items())
        read.format_parameters[key] = value.get<std::string>();
    if (const auto it = j.find("attributes"); it != j.end())
        read.attributes = it->get<sdp_t::attributes_t>();
    medium = std::move(read);
}

void to_json(nlohmann::json& j, const sdp_t::medium_t& medium) {
    // Started as an object, because a default json value is null and from_json would reject that
    // for an empty map.
    nlohmann::json parameters = nlohmann::json::object();
    for (const auto& [key, value] : medium.format_parameters)
        parameters[key] = value;
    j = nlohmann::json{
        {"kind", medium.kind},
        {"codec_id", medium.codec_id},
        {"codec_name", medium.codec_name},
        {"timebase", medium.timebase},
        {"num_channels", medium.num_channels},
        {"control_str", medium.control_str},
        {"index", medium.index},
        {"format_parameters", std::move(parameters)},
        {"attributes", medium.attributes},
    };
}

void from_json(const nlohmann::json& j, sdp_t& sdp) {
    sdp_t read;
    // This adds an "a=control:" line to the global attributes. It must come before those are read
    // below: stored attributes replace it, and without them the line remains.
    read.set_control_str(j.at("control_str").get<std::string>());
    const auto& media = j.at("media");
    // A range loop would also walk the values of an object, so the type is checked first.
    if (!media.is_array())
        korvane::json_detail::throw_not_array(media);
    for (const auto& medium : media)
        read._media.push_back(medium.get<sdp_t::medium_t>());
    if (const auto it = j.find("global_attributes"); it != j.end())
        read._global_attributes = it->get<sdp_t::attributes_t>();
    sdp = std::move(read);
}

} // namespace my_rtsp
