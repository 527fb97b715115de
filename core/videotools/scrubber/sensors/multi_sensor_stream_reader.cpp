/*
 * Answers one lookup for several sensor streams at once by asking each source in turn and joining
 * the answers into a list with one slot per stream. A recorded stream gets its own reader when it
 * is added, with a wait margin taken from the lag strategy. Lookups copy the list of readers under
 * the mutex and then query them unlocked. A stream without data still takes up an empty slot,
 * because callers match streams by position.
 */
#include "videotools/scrubber/sensors/multi_sensor_stream_reader.hpp"

#include <iterator>
#include <utility>

#include <boost/format.hpp>

#include "utils/trace.hpp"

namespace korvane {

multi_sensor_stream_reader_t::multi_sensor_stream_reader_t(lag_strategy_t lag_strategy)
    : _lag_strategy(lag_strategy) {}

std::optional<time_point_t> multi_sensor_stream_reader_t::margin(const lag_strategy_t& lag_strategy) {
    // Only the wait-some strategy carries a number; the other two give no margin at all, which is
    // not the same as a margin of zero.
    if (const auto* some = std::get_if<lag_strategy_wait_some_t>(&lag_strategy))
        return some->max_lag;
    return std::nullopt;
}

void multi_sensor_stream_reader_t::add_hls_stream(recording_data_source_t::sensor_source_t source) {
    // Built before the lock is taken, so the mutex covers just the two appends.
    auto reader = std::make_shared<sensor_reader_t>(source.provider, margin(_lag_strategy));
    // Both lists grow under one lock, which keeps their indexes paired.
    std::lock_guard lock(_mutex);
    _readers.push_back(std::move(reader));
    _tracking_streams.push_back(std::move(source.tracking_stream));
}

std::vector<std::optional<schemas::recording_t::tracking_stream_t>>
multi_sensor_stream_reader_t::tracking_streams() const {
    std::lock_guard lock(_mutex);
    return _tracking_streams;
}

std::vector<std::shared_ptr<sensor_reader_t>> multi_sensor_stream_reader_t::readers() const {
    std::lock_guard lock(_mutex);
    return _readers;
}

multi_sensor_stream_reader_t::frame_with_history_t multi_sensor_stream_reader_t::get(time_point_t t_src,
                                                                                     time_point_t delta) {
    // Live slots come first, so recorded stream i sits at the live count plus i: with one live
    // source, tracking_streams()[1] matches result[2].
    frame_with_history_t result = get_from_live(t_src, delta);
    frame_with_history_t recorded = get_from_readers(t_src, delta);
    result.reserve(result.size() + recorded.size());
    std::move(recorded.begin(), recorded.end(), std::back_inserter(result));
    return result;
}

bool multi_sensor_stream_reader_t::is_buffering(time_point_t t) const {
    for (const auto& reader : readers()) {
        if (reader->is_buffering(t))
            return true;
    }
    return false;
}

std::vector<std::optional<multi_sensor_stream_reader_t::stream_frame_t>>
multi_sensor_stream_reader_t::get_from_live(time_point_t t) {
    std::vector<std::optional<stream_frame_t>> frames;
    frames.reserve(_live_sources.size());
    for (const auto& source : _live_sources) {
        auto frame = source->get(t);
        if (!frame) {
            // Skipping the slot instead would shift every later stream.
            frames.emplace_back();
            continue;
        }
        const auto metadata = source->metadata();
        stream_frame_t stream_frame;
        stream_frame.items.reserve(frame->items.size());
        for (auto& [id, data] : frame->items) {
            // An id the metadata does not know yet gets default metadata.
            const auto known = metadata.find(id);
            stream_frame.items.push_back(
                {id, known != metadata.end() ? known->second : schemas::sensor_item_metadata_t{},
                 std::move(data)});
        }
        frames.emplace_back(std::move(stream_frame));
    }
    return frames;
}

multi_sensor_stream_reader_t::frame_with_history_t multi_sensor_stream_reader_t::get_from_live(time_point_t t,
                                                                                               time_point_t) {
    frame_with_history_t result;
    auto frames = get_from_live(t);
    result.reserve(frames.size());
    for (auto& frame : frames) {
        if (!frame) {
            result.emplace_back();
            continue;
        }
        // A frame without items yields an empty list, distinct from the empty slot above.
        std::vector<schemas::sensor_item_with_history_t> items;
        items.reserve(frame->items.size());
        for (auto& item : frame->items)
            items.push_back({std::move(item.id), std::move(item.metadata), {std::move(item.framedata)}});
        result.emplace_back(std::move(items));
    }
    return result;
}

multi_sensor_stream_reader_t::frame_with_history_t
multi_sensor_stream_reader_t::get_from_readers(time_point_t t_src, time_point_t delta) {
    TRACE2(boost::format("%s, %s") % t_src % delta);
    const auto at_hand = readers();
    frame_with_history_t result;
    result.reserve(at_hand.size());
    for (const auto& reader : at_hand) {
        // With false the reader is told not to block, so a segment not yet at hand can leave this
        // slot empty. A delta of zero or less gives each item just its entry at t_src.
        result.push_back(reader->get_items(t_src, delta, false));
    }
    return result;
}

} // namespace korvane
