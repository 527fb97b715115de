/*
 * Walks a provider's segments by index. seek_to just records the time; the following next turns it
 * into an index, loads that segment and moves the index on when the segment was delivered or is
 * unusable. A segment that is not there yet leaves the index alone, so calling next again retries
 * it.
 */
#include "videotools/scrubber/playback/segment_stream.hpp"

#include <limits>
#include <ostream>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/trace.hpp"

namespace korvane {

segment_stream_t::segment_stream_t(segment_provider_t provider) : _provider(std::move(provider)) {}

void segment_stream_t::seek_to(time_point_t t) {
    _seek_request = t;
    _stopped.exchange(false);
    _next_segment_index.reset();
}

void segment_stream_t::stop() {
    _stopped.exchange(true);
}

segment_stream_t::outcome_t segment_stream_t::next() {
    // Read on entry alone: a load already under way when stop is called still delivers its result.
    if (_stopped.load())
        return failure_t::eos;
    if (!_seek_request)
        throw std::runtime_error("segment_stream_t next before seek");
    if (!_next_segment_index) {
        const time_point_t t = *_seek_request;
        const time_point_t offset = _provider.offset();
        if (t < offset) {
            // A seek before the stream's start is reported once as broken; the call after that
            // begins with segment 0.
            _next_segment_index = 0;
            return failure_t::broken;
        }
        if (t >= offset + _provider.duration()) {
            _next_segment_index = std::numeric_limits<std::uint64_t>::max();
            return failure_t::eos;
        }
        _next_segment_index = _provider.index_for_time(t).value_or(0);
        TRACE2(boost::format("resolved seek to %s: %s") % t % *_next_segment_index);
    }
    const std::uint64_t i = *_next_segment_index;
    if (i >= _provider.count())
        return _provider.is_live() ? failure_t::missing : failure_t::eos;
    const auto metadata = _provider.metadata(i);
    const auto result = _provider.load(i);
    // Recorded before the result is looked at, so last_metadata also names a segment that failed
    // to load.
    _last_metadata = metadata;
    if (const auto* bytes = std::get_if<schemas::segment_data_t>(&result)) {
        // A gap loads as no bytes: unusable, like a broken segment.
        if (!*bytes) {
            TRACE2(boost::format("broken segment %s") % i);
            _next_segment_index = i + 1;
            return failure_t::broken;
        }
        TRACE2(boost::format("got segment %s") % i);
        _next_segment_index = i + 1;
        return segment_t{metadata, *bytes};
    }
    switch (std::get<schemas::segment_failure_mode_t>(result)) {
    case schemas::segment_failure_mode_t::not_loaded_yet:
        TRACE2(boost::format("missing segment %s") % i);
        return failure_t::missing;
    case schemas::segment_failure_mode_t::broken:
        TRACE2(boost::format("broken segment %s") % i);
        _next_segment_index = i + 1;
        return failure_t::broken;
    }
    // Reached for a failure value outside the two cases; the index stays.
    return failure_t::broken;
}

bool segment_stream_t::is_buffering(time_point_t t, time_point_t d) const {
    auto i = _provider.index_for_time(t);
    if (!i)
        return false;
    const time_point_t end = t + d;
    for (std::size_t index = *i; index < _provider.count(); ++index) {
        const auto m = _provider.metadata(index);
        // Start times ascend, so nothing later can reach into the span; a segment starting exactly
        // at t + d still counts.
        if (m.start_time > end)
            return false;
        // Broken segments and gaps have nothing to wait for; one without any flag is still to
        // come.
        if (!(m.is_broken || m.is_gap || m.is_available))
            return true;
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, segment_stream_t::failure_t failure) {
    switch (failure) {
    case segment_stream_t::failure_t::missing:
        return out << "missing";
    case segment_stream_t::failure_t::broken:
        return out << "broken";
    case segment_stream_t::failure_t::eos:
        return out << "eos";
    }
    return out << static_cast<int>(failure);
}

} // namespace korvane
