/*
 * Builds encoded frames from the units of one RTP stream. The first accepted medium fixes the
 * stream, the codec and the parameter sets; units of other streams are refused. A unit's RTP
 * timestamp becomes a presentation time, units of equal time gather in _current_frames, and a
 * change of time flushes them. A flushed frame then waits in _last_frames until the next one of
 * its channel pushes it out to the sink.
 */
#include "videotools/my_rtsp/rtsp_packetizer.hpp"

#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace my_rtsp {

namespace {

using codec_t = raw_media_frame_t::codec_t;
using kind_t = sdp_t::medium_t::kind_t;

constexpr std::array<std::uint8_t, 4> start_code = {0, 0, 0, 1};

bool is_video_codec(const std::string& name) {
    return boost::algorithm::iequals(name, "H264") || boost::algorithm::iequals(name, "H265");
}

// H.265 units that may follow the last slice of a picture: suffix SEI, end of sequence, end of
// bitstream, filler data.
bool is_h265_suffix_type(std::uint8_t type) {
    return type == 36 || type == 37 || type == 38 || type == 40;
}

// Needs a non-empty set, which parse_parameters ensures. 0x67 gives 7 for H.264, 0x42 gives 33 for
// H.265.
std::uint8_t parameter_set_type(codec_t codec, const korvane::memory_block_t& set) {
    return codec == codec_t::h264 ? set[0] & 0x1F : (set[0] >> 1) & 0x3F;
}

} // namespace

rtsp_packetizer_t::rtsp_packetizer_t(std::vector<sink_t> sinks, config_t config)
    : _config(std::move(config)), _sinks(std::move(sinks)) {
    // This size is the channel count from here on. A channel without a sink is assembled but
    // delivered nowhere.
    _last_frames.resize(_config.num_streams.value_or(_sinks.size()));
}

rtsp_packetizer_t::rtsp_packetizer_t(sink_t sink, config_t config)
    : rtsp_packetizer_t(std::vector<sink_t>{std::move(sink)}, std::move(config)) {}

// Sinks may hear the end of stream from here, so what they refer to must outlive the packetizer.
// An exception is caught because one leaving a destructor would terminate the program.
rtsp_packetizer_t::~rtsp_packetizer_t() {
    try {
        shutdown();
    } catch (const std::exception& e) {
        korvane::log_message(boost::format("packetizer: end of stream failed: %s") % e.what());
    }
}

bool rtsp_packetizer_t::accept_codec(const std::string& codec_name) const {
    if (!_config.accepted_kind)
        return true;
    switch (*_config.accepted_kind) {
    case kind_t::video:
        return is_video_codec(codec_name);
    case kind_t::audio:
        return !is_video_codec(codec_name);
    case kind_t::application:
        break;
    }
    korvane::fail_hard("invalid enum");
}

void rtsp_packetizer_t::push(std::size_t id, sdp_t::medium_t medium) {
    if (stream_id || !accept_codec(medium.codec_name)) {
        TRACE2(boost::format("rejecting stream %s codec %s") % id % medium.codec_name);
        return;
    }
    TRACE2(boost::format("accepting stream %s codec %s") % id % medium.codec_name);
    codec = raw_media_frame_t::codec_of(medium.codec_name);
    // The kind is now set even when the configuration left it open; the error message in
    // publish_frame dereferences it.
    _config.accepted_kind = codec == codec_t::other ? kind_t::audio : kind_t::video;
    // Audio has no I-frame to wait for, so its channels start as ready.
    have_iframe.assign(num_channels(), codec == codec_t::other);
    stream_id = id;
    for (auto& sink : _sinks) {
        if (sink.on_medium)
            sink.on_medium(medium);
    }
    parse_parameters(medium);
}

// The order PPS, SPS, VPS matters: add_parameter_sets puts each set at the front, which leaves
// VPS, SPS, PPS in the frame. The codec must be set before this call.
void rtsp_packetizer_t::parse_parameters(const sdp_t::medium_t& medium) {
    const auto add = [this](const std::vector<std::uint8_t>& set) {
        // A set whose type byte is missing cannot be placed.
        if (!set.empty())
            _parameter_sets.push_back(set);
    };
    if (codec == codec_t::h264) {
        const auto sets = medium.get_h264_extradata();
        if (sets.pps) {
            TRACE2("got h264 pps");
            add(*sets.pps);
        }
        if (sets.sps) {
            TRACE2("got h264 sps");
            add(*sets.sps);
        }
    } else if (codec == codec_t::h265) {
        const auto sets = medium.get_h265_extradata();
        for (const auto& pps : sets.pps) {
            TRACE2("got h265 pps");
            add(pps);
        }
        for (const auto& sps : sets.sps) {
            TRACE2("got h265 sps");
            add(sps);
        }
        for (const auto& vps : sets.vps) {
            TRACE2("got h265 vps");
            add(vps);
        }
    }
}

void rtsp_packetizer_t::alert(const boost::format& message) const {
    if (_config.alert)
        _config.alert(message);
}

// The first unit gets time 0; later ones add their forward distance from the last accepted unit.
// From RTP 4294967000 to 704 that is 1000. A step backwards, 9000 to 6000, counts as 4294964296,
// which a max_step of a few seconds rejects.
std::optional<pts_t> rtsp_packetizer_t::next_pts(const timing_t& timing) const {
    if (!timing.rtp_timestamp)
        korvane::fail_soft("rtsp packetizer needs rtp time");
    const auto& rtp = *timing.rtp_timestamp;
    TRACE2(boost::format("rtp timestamp: %s") % rtp);
    if (!last_timing || !last_timing->rtp_timestamp)
        return pts_t(0, rtp.denominator);
    const auto delta = rtsp_packet_t::wrapped_delta(*last_timing->rtp_timestamp, rtp);
    if (_config.max_step && delta > *_config.max_step) {
        alert(boost::format("max step %s exceeed: %s (rtp %s -> %s) dropping packet") % *_config.max_step %
              delta % *last_timing->rtp_timestamp % rtp);
        return std::nullopt;
    }
    return *last_timing->pts + delta;
}

// Gives a unit its presentation time, or nothing when it must be dropped. last_timing changes only
// on acceptance, so later units are measured against the last accepted one, not against a dropped
// one.
std::optional<timing_t> rtsp_packetizer_t::consume_timing(const timing_t& timing) {
    auto pts = next_pts(timing);
    const auto& rtp = *timing.rtp_timestamp;
    if (!pts) {
        // A clock that restarted leaves every later unit too far from the last accepted one; after
        // a second of consistent units the stream goes on from there.
        if (!_dropped_since) {
            _dropped_since = rtp;
            return std::nullopt;
        }
        const auto run = rtsp_packet_t::wrapped_delta(*_dropped_since, rtp);
        // A missing time implies that max_step is set, so it can be read here. The distance is
        // taken from the first unit of the run, not from the previous unit; above max_step a new
        // run starts.
        if (run > *_config.max_step) {
            _dropped_since = rtp;
            return std::nullopt;
        }
        // The right side is one second. At 90 kHz with units 3000 ticks apart, the first 30 of a
        // run are dropped and the 31st goes on.
        if (run < rtp_time_t(rtp.denominator, rtp.denominator))
            return std::nullopt;
        // Before a second distinct time there is no step to repeat, and one tick is used. The time
        // must move, or the unit would join the picture from before the jump.
        const pts_t step = _last_step.value > 0 ? _last_step : pts_t(1, rtp.denominator);
        korvane::log_message(boost::format("packetizer: rtp clock jumped, going on at rtp %s") % rtp);
        pts = *last_timing->pts + step;
    } else if (last_timing && *pts != *last_timing->pts) {
        _last_step = *pts - *last_timing->pts;
    }
    // An accepted unit ends the run, so scattered outliers do not add up to a restart.
    _dropped_since.reset();
    timing_t result = timing;
    result.pts = *pts;
    last_timing = result;
    return result;
}

bool rtsp_packetizer_t::push(std::size_t id, const rtsp_packet_t& packet) {
    TRACE2(boost::format("%s") % id);
    if (!stream_id || *stream_id != id)
        return false;
    if (shut_down)
        return true;
    const auto timing = consume_timing(packet.timing);
    if (!timing)
        return true;
    const pts_t& pts = *timing->pts;
    // A new time closes the pictures of the old one; the marker bit is only traced. The flush
    // comes before anything of the new unit is stored, and passes the new time on as the end of
    // the old frames.
    if (current_pts && *current_pts != pts)
        flush_frames(pts);
    current_pts = pts;
    TRACE2(boost::format("pts %s marker %s") % pts % packet.marker_bit);
    raw_media_frame_t types;
    types.codec = codec;
    const std::size_t prefix_size = codec == codec_t::other ? 0 : start_code.size();
    for (const auto& nal_unit : packet.nal_units) {
        if (nal_unit.size == 0) {
            korvane::log_message("packetizer: ignoring empty packet");
            continue;
        }
        const std::uint8_t type = types.nalu_type(nal_unit.data);
        // Slices (1, 5) and SPS/PPS (7, 8) pass; SEI (6) and access unit delimiters (9), for
        // instance, do not reach a frame.
        if (codec == codec_t::h264 && type != 1 && type != 5 && type != 7 && type != 8) {
            TRACE2(boost::format("dropping nalu (only want sps/pps/iframe/pframe), not %s(%s)") %
                   static_cast<unsigned>(type) % korvane::h264_nalu_type_str(type));
            continue;
        }
        if (should_begin_new_channel()) {
            raw_media_frame_t frame;
            frame.codec = codec;
            frame.timing = *timing;
            _current_frames.push_back(std::move(frame));
        }
        TRACE2(boost::format("adding package nalu %s") % static_cast<unsigned>(type));
        korvane::memory_block_t block;
        block.reserve(prefix_size + nal_unit.size);
        block.insert(block.end(), start_code.begin(),
                     start_code.begin() + static_cast<std::ptrdiff_t>(prefix_size));
        block.insert(block.end(), nal_unit.data, nal_unit.data + nal_unit.size);
        _current_frames.back().nal_units.push_back(std::move(block));
    }
    return true;
}

// For single-channel H.265 the last unit that is not a suffix decides: types 33, 19, 40 are judged
// by 19. Suffix units alone are no picture. With several channels the test is the one of
// should_begin_new_channel, so both agree on where a picture ends.
bool rtsp_packetizer_t::frame_is_complete(const raw_media_frame_t& frame) const {
    if (codec != codec_t::h265 || num_channels() > 1 || frame.nal_units.empty())
        return frame.is_complete();
    // With one picture per presentation time, trailing suffix units do not keep it open.
    for (auto it = frame.nal_units.rbegin(); it != frame.nal_units.rend(); ++it) {
        if (!is_h265_suffix_type(frame.nalu_type(*it)))
            return frame.nalu_is_vcl(*it);
    }
    return false;
}

bool rtsp_packetizer_t::frame_is_iframe(const raw_media_frame_t& frame, bool require_parameter_sets) const {
    if (codec != codec_t::h265 || num_channels() > 1 || frame.nal_units.empty() ||
        !is_h265_suffix_type(frame.nalu_type(frame.nal_units.back())))
        return frame.is_iframe(require_parameter_sets);
    if (require_parameter_sets && !frame.has_all_parameter_sets())
        return false;
    for (auto it = frame.nal_units.rbegin(); it != frame.nal_units.rend(); ++it) {
        const auto type = frame.nalu_type(*it);
        // Types 16 to 21 are the random access pictures of H.265: BLA, IDR and CRA.
        if (!is_h265_suffix_type(type))
            return type >= 16 && type <= 21;
    }
    return false;
}

// With one channel, all units of a presentation time share a frame. With more, a completed picture
// sends the next unit to the next channel, so the order of the pictures decides their channel.
bool rtsp_packetizer_t::should_begin_new_channel() const {
    if (_current_frames.empty())
        return true;
    if (num_channels() < 2)
        return false;
    return _current_frames.back().is_complete();
}

bool rtsp_packetizer_t::should_emit_frames() const {
    if (_current_frames.size() != num_channels()) {
        korvane::log_message(boost::format("packetizer: reject because num_frames(%s) != num_streams(%s)") %
                             _current_frames.size() % num_channels());
        return false;
    }
    // Checking the last frame is enough: with several channels, an earlier one had to be complete
    // before its successor was begun.
    if (!frame_is_complete(_current_frames.back())) {
        korvane::log_message("packetizer: reject because incomplete");
        return false;
    }
    return true;
}

void rtsp_packetizer_t::flush_frames(const pts_t& pts) {
    if (should_emit_frames()) {
        TRACE2("emitting frames");
        for (std::size_t i = 0; i < num_channels(); ++i) {
            // The flag stays set after a channel's first I-frame. Until then its frames are
            // discarded, independently of the other channels.
            if (!have_iframe[i] && frame_is_iframe(_current_frames[i], _config.require_parameter_sets)) {
                TRACE2(boost::format("first iframe on stream %s") % i);
                have_iframe[i] = true;
            }
            if (have_iframe[i])
                publish_frame(i, pts);
            else
                TRACE2(boost::format("waiting for iframe on stream %s") % i);
        }
    } else {
        alert(boost::format("dropping incomplete frame(s)"));
        TRACE2("dropping frames");
    }
    _current_frames.clear();
}

void rtsp_packetizer_t::publish_frame(std::size_t channel, const pts_t& pts) {
    auto& frame = _current_frames[channel];
    const auto frame_pts = korvane::require_optional(frame.timing.pts, "optional");
    // pts is the time of the next picture: a frame at 3000 flushed by 6000 lasts 3000.
    frame.duration = pts - frame_pts;
    auto& held = _last_frames[channel];
    // An empty slot marks the channel's first published frame, so this is read before the slot is
    // filled below.
    preprocess_frame(frame, !held.has_value());
    if (held) {
        TRACE2(boost::format("publishing frame on stream %s pts %s") % channel % held->timing.pts);
        if (channel < _sinks.size() && _sinks[channel].on_frame) {
            try {
                _sinks[channel].on_frame(std::move(held));
            } catch (const std::exception& e) {
                korvane::log_message(boost::format("error in %s packetizer sink %s: %s") %
                                     boost::describe::enum_to_string(*_config.accepted_kind, "invalid") %
                                     channel % e.what());
            }
        }
    }
    held = std::move(frame);
}

// Without sets from the medium, frames stay as they are, in-band sets included, even with
// parameter_sets_once.
void rtsp_packetizer_t::preprocess_frame(raw_media_frame_t& frame, bool first) const {
    if (!frame_is_iframe(frame, false) || _parameter_sets.empty())
        return;
    if (first || !_config.parameter_sets_once) {
        add_parameter_sets(frame);
        return;
    }
    std::erase_if(frame.nal_units,
                  [&](const korvane::memory_block_t& block) { return frame.nalu_is_parameter_set(block); });
}

// A type already in the frame is left alone, so in-band sets win over those of the medium. Front
// insertion puts the added sets ahead of the slices.
void rtsp_packetizer_t::add_parameter_sets(raw_media_frame_t& frame) const {
    const auto prefix = frame.nalu_prefix();
    for (const auto& set : _parameter_sets) {
        const auto type = parameter_set_type(codec, set);
        if (frame.has_nalu_type(type))
            continue;
        TRACE2(boost::format("adding parameter nalu %s") % static_cast<unsigned>(type));
        korvane::memory_block_t block(prefix);
        block.insert(block.end(), set.begin(), set.end());
        frame.nal_units.insert(frame.nal_units.begin(), std::move(block));
    }
}

void rtsp_packetizer_t::shutdown() {
    TRACE2("");
    if (shut_down)
        return;
    // Set before the sinks run, so that after a throwing sink the destructor does not start a
    // second round.
    shut_down = true;
    for (auto& sink : _sinks) {
        if (sink.on_frame)
            sink.on_frame(std::nullopt);
    }
}

} // namespace my_rtsp
