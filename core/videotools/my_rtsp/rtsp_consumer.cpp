/*
 * Runs the media descriptions and packets of one or more streams through reassembly, optional
 * merging and packetizing to the sinks. A stream's medium has to arrive before its raw RTP
 * packets, because it creates the defragmenter; ready-made packets skip that stage. On the way
 * out, the wrapped sinks give frames with an RTP timestamp an NTP time from a tracker and record
 * it as the stream's head. `_mutex` covers a whole push or stop, whereas `_heads_mutex` guards
 * just the heads, so they can be read while a push is running.
 */
#include "videotools/my_rtsp/rtsp_consumer.hpp"

#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace my_rtsp {

rtsp_consumer_t::rtsp_consumer_t(std::size_t num_streams, std::vector<sink_t> sinks,
                                 rtsp_packetizer_config_t config, callbacks_t callbacks, settings_t settings)
    : _settings(std::move(settings)), _defragmenters(num_streams), _callbacks(std::move(callbacks)) {
    std::size_t num_trackers = num_streams;
    if (num_streams >= 2 && _settings.merge_mode) {
        _merger = std::make_unique<rtsp_packet_merger_t>(
            num_streams, *_settings.merge_mode,
            [this](rtsp_packet_t packet, std::size_t index) { process(std::move(packet), index); },
            _settings.merge_buffer_size);
        num_trackers = 1;
    } else if (num_streams < 2 && _settings.merge_mode) {
        num_trackers = 1;
    }
    // A single source may feed any number of sinks through one packetizer; several sources need
    // one sink each, since packetizer and sink are paired by index.
    if (num_streams != 1 && sinks.size() != num_streams)
        throw std::runtime_error(
            "rtsp consumer: source and sink amount must either be the same or the must be a sinlge source");
    _time_trackers.assign(num_trackers, rtp_time_tracker_t(90000));
    _stream_heads.resize(sinks.size());
    sinks = wrap_sinks(std::move(sinks));
    if (num_streams == 1) {
        _packetizers.push_back(std::make_unique<rtsp_packetizer_t>(std::move(sinks), config));
    } else {
        for (auto& sink : sinks)
            _packetizers.push_back(std::make_unique<rtsp_packetizer_t>(std::move(sink), config));
    }
}

// A destructor is noexcept by default, so an exception leaving it would end the process; a
// std::exception from stopping is logged instead.
rtsp_consumer_t::~rtsp_consumer_t() {
    try {
        stop();
    } catch (const std::exception& e) {
        korvane::log_message(boost::format("rtsp consumer: stopping failed: %s") % e.what());
    }
}

std::vector<rtsp_consumer_t::sink_t> rtsp_consumer_t::wrap_sinks(std::vector<sink_t> sinks) {
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        auto& sink = sinks[i];
        sink.on_medium = [this, on_medium = std::move(sink.on_medium)](sdp_t::medium_t medium) {
            if (_callbacks.on_medium)
                _callbacks.on_medium(medium);
            if (on_medium)
                on_medium(std::move(medium));
        };
        // A wrapper around an absent handler would make it look present and then call nothing.
        if (!sink.on_frame)
            continue;
        sink.on_frame = [this, i,
                         on_frame = std::move(sink.on_frame)](std::optional<raw_media_frame_t> frame) {
            track_time(i, frame);
            on_frame(std::move(frame));
        };
    }
    return sinks;
}

void rtsp_consumer_t::track_time(std::size_t sink, std::optional<raw_media_frame_t>& frame) {
    if (!frame || !frame->timing.rtp_timestamp)
        return;
    auto& timing = frame->timing;
    auto& tracker = _time_trackers.size() == 1 ? _time_trackers.front() : _time_trackers.at(sink);
    const std::uint32_t rtp = timing.rtp_timestamp->value;
    // The first frame fixes the anchor, from wall time or, if preferred and present, from NTP
    // time. Later frames advance it by their RTP step alone. Sinks sharing one tracker get the
    // same time for the same RTP timestamp, as the step is then 0.
    if (!tracker.has_time_mapping()) {
        const auto wall_time = korvane::require_optional(timing.wall_time, "optional");
        const auto reference = _settings.prefer_ntp_time && timing.ntp_time ? *timing.ntp_time : wall_time;
        tracker.consume_rtp_ntp_mapping({system_time_to_ntp(reference), rtp});
    }
    if (const auto ntp = tracker.consume_rtp_time(rtp)) {
        timing.ntp_time = ntp_to_system_time(*ntp);
        std::lock_guard lock(_heads_mutex);
        _stream_heads.at(_stream_heads.size() == 1 ? 0 : sink) = timing.ntp_time;
    }
}

void rtsp_consumer_t::push(sdp_t::medium_t medium, std::size_t index) {
    std::lock_guard lock(_mutex);
    if (_stopped)
        return;
    auto& slot = _defragmenters.at(index);
    auto& packetizer = _packetizers.at(index);
    // Every time difference of the stream would divide by it.
    if (medium.timebase == 0)
        throw std::runtime_error("rtsp consumer: medium without clock rate");
    // A repeated medium keeps the existing defragmenter and its sequence state, but still updates
    // the clock rate and reaches the packetizer.
    if (!slot) {
        slot = std::make_unique<rtp_payload_defragmenter_t>(
            medium, [this, index](rtsp_packet_t packet) { route(std::move(packet), index); });
    }
    if (index < _time_trackers.size())
        _time_trackers[index].set_rtp_timestamp_frequency(medium.timebase);
    packetizer->push(0, std::move(medium));
}

void rtsp_consumer_t::push(std::shared_ptr<const std::vector<rtp_packet_t>> packets, std::size_t index) {
    std::lock_guard lock(_mutex);
    if (_stopped)
        return;
    auto& slot = _defragmenters.at(index);
    if (!slot)
        throw std::runtime_error("packet before medium");
    slot->push(*packets);
}

void rtsp_consumer_t::push(rtsp_packet_t packet, std::size_t index) {
    std::lock_guard lock(_mutex);
    if (_stopped)
        return;
    route(std::move(packet), index);
}

// Takes no lock itself: it is reached from the push overloads, directly or through the
// defragmenter's sink, with `_mutex` already held.
void rtsp_consumer_t::route(rtsp_packet_t packet, std::size_t index) {
    if (_merger)
        _merger->push(std::move(packet), index);
    else
        process(std::move(packet), index);
}

void rtsp_consumer_t::process(rtsp_packet_t packet, std::size_t index) {
    if (_callbacks.on_packet)
        _callbacks.on_packet(packet);
    _packetizers.at(index)->push(0, packet);
}

std::vector<std::optional<system_time_t>> rtsp_consumer_t::stream_heads() const {
    std::lock_guard lock(_heads_mutex);
    return _stream_heads;
}

std::optional<system_time_t> rtsp_consumer_t::earliest_stream_head() const {
    std::lock_guard lock(_heads_mutex);
    std::optional<system_time_t> earliest;
    for (const auto& head : _stream_heads) {
        // One stream without a frame yet makes the answer unknown, as its first frame could still
        // be earlier than the others.
        if (!head)
            return std::nullopt;
        if (!earliest || *head < *earliest)
            earliest = head;
    }
    return earliest;
}

void rtsp_consumer_t::stop() {
    std::lock_guard lock(_mutex);
    // Lets a repeated call return at once, such as the destructor's after an explicit stop.
    if (_stopped)
        return;
    // Stopped first: a sink that fails at the end of stream must not leave the pipeline running.
    _stopped = true;
    for (auto& packetizer : _packetizers)
        packetizer->shutdown();
}

} // namespace my_rtsp
