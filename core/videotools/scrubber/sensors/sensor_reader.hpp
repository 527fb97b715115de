#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <nlohmann/json_fwd.hpp>

#include "schemas/segment_provider.hpp"
#include "schemas/sensor_frame.hpp"
#include "schemas/sensor_item_framedata.hpp"
#include "schemas/sensor_item_metadata.hpp"
#include "schemas/sensor_item_with_history.hpp"
#include "schemas/sensor_trail.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/sensors/data_segment_source.hpp"

namespace korvane {

// One recorded tracking stream: per item, its data at a playback time followed by its recorded
// trail, and the descriptive metadata of every item seen. Playback times are playlist times;
// frames and trails carry stream time.
class sensor_reader_t {
public:
    using items_t = boost::container::flat_map<std::string, schemas::sensor_item_framedata_t>;
    using item_metadata_t = boost::container::flat_map<std::string, schemas::sensor_item_metadata_t>;
    // Newest first, each element stamped. The trails share the reader's blocks of each segment's
    // frame data, which stay as they are while any trail holds them.
    using item_trails_t = boost::container::flat_map<std::string, schemas::sensor_trail_t>;

    struct frame_t {
        items_t items;
        time_point_t timestamp;

        // The first item of a repeated id wins; ids seen for the first time enter the metadata.
        static frame_t from_schema(schemas::sensor_frame_t frame, item_metadata_t& metadata);
    };
    using source_t = data_segment_source_t<frame_t>;

    sensor_reader_t(segment_provider_t provider, std::optional<time_point_t> wait_threshold);
    sensor_reader_t(const sensor_reader_t&) = delete;
    sensor_reader_t& operator=(const sensor_reader_t&) = delete;

    // Copies, taken under the lock the loader's insertions take.
    item_metadata_t metadata() const;
    std::optional<schemas::sensor_item_metadata_t> metadata(const std::string& id) const;

    // The trails as items with their metadata, default metadata for an id not seen; one hold of
    // the metadata lock for all.
    std::vector<schemas::sensor_item_with_history_t> with_metadata(item_trails_t trails) const;

    bool is_buffering(time_point_t t) const;

    // Nothing where there is no data at t, also where a segment could not be read: such a
    // segment is logged once and its data skipped.
    std::optional<item_trails_t> get_trails(time_point_t t, time_point_t duration, bool block);
    // What with_metadata makes of get_trails, with no map of ids between: the refresh's lookup.
    std::optional<std::vector<schemas::sensor_item_with_history_t>>
    get_items(time_point_t t, time_point_t duration, bool block);

    // The parser of the loader thread: the frames of one segment's bytes, each moved no earlier
    // than the segment's start. Throws the JSON library's and the frame reader's errors.
    std::vector<frame_t> parse_segment(const std::vector<char>& bytes, const source_t::metadata_t& info);
    frame_t read_frame(const nlohmann::json& element);

private:
    struct segment_trails_t;
    using segment_blocks_t =
        std::vector<std::pair<source_t::segment_reference_t, std::shared_ptr<const segment_trails_t>>>;

    // Tells begin how many items there are, then asks emit for each item's trail, in id order,
    // handing it the trail's owner: the item's entries are appended where they stay. False where
    // there is no data at t.
    template <class Begin, class Emit>
    bool trails(time_point_t t, time_point_t duration, bool block, Begin&& begin, Emit&& emit);
    // The segment's frame data item by item, made on its first use and kept while the last
    // lookup used the segment.
    std::shared_ptr<const segment_trails_t> segment_trails(const source_t::segment_reference_t& segment);
    // Items sorted by id.
    void fill_metadata(std::vector<schemas::sensor_item_with_history_t>& items) const;

    mutable std::mutex _metadata_mutex;
    item_metadata_t _item_metadata;
    source_t _source;
    // Only the lookups' thread: the blocks the last lookup used, and room the next one reuses.
    segment_blocks_t _segment_trails;
    segment_blocks_t _next_segment_trails;
    std::vector<const std::string*> _head_ids;
    std::vector<const std::string*> _end_ids;
};

template <> struct data_value_time<sensor_reader_t::frame_t> {
    static time_point_t of(const sensor_reader_t::frame_t& frame) { return frame.timestamp; }
};

// The items of the frame at t, blended toward the next frame: only items within 1000 units of the
// origin in the frame and present in both; without a next frame a copy of the frame's items.
// Nothing when t lies outside the two frames.
std::optional<sensor_reader_t::items_t> interpolate(const sensor_reader_t::frame_t& frame,
                                                    const std::optional<sensor_reader_t::frame_t>& next,
                                                    time_point_t t);
std::optional<sensor_reader_t::items_t> interpolate(const sensor_reader_t::frame_t& frame,
                                                    const sensor_reader_t::frame_t* next, time_point_t t);

} // namespace korvane
