#include "videotools/scrubber/sensors/sensor_reader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include "schemas/load_json_nl.hpp"
#include "schemas/sensor_item.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

float seconds_between(time_point_t from, time_point_t to) {
    return static_cast<float>((to - from).count()) / 90000.0f;
}

std::optional<float> blend(const std::optional<float>& left, const std::optional<float>& right, float w) {
    if (!left || !right)
        return left;
    return *left * (1.0f - w) + *right * w;
}

std::optional<int> blend(const std::optional<int>& left, const std::optional<int>& right, float w) {
    if (!left || !right)
        return left;
    const float value = static_cast<float>(*left) * (1.0f - w) + static_cast<float>(*right) * w;
    // Rounding to float can carry the largest ints past the int range.
    return static_cast<int>(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

// Moves `at` over the entries of a range sorted by id whose id is below `id`; whether the entry
// reached has it. One comparison an entry: the ids of neighbouring frames mostly match.
template <class It, class Id> bool seek_id(It& at, It end, const std::string& id, Id&& id_of) {
    for (; at != end; ++at) {
        const int order = id_of(*at).compare(id);
        if (order >= 0)
            return order == 0;
    }
    return false;
}

// The id of a map's entry, for seek_id.
constexpr auto key_id = [](const auto& entry) -> const std::string& { return entry.first; };

// What a lookup's trails keep alive: the blocks of the segments they reach into, and the entries
// made for this lookup alone (each item's head and the end point), which are never moved once the
// trails point into them.
struct trail_hold_t {
    boost::container::small_vector<std::shared_ptr<const void>, 6> segments;
    std::vector<schemas::sensor_item_framedata_t> made;
};

// The items of the frame blended toward the next one at t, appended to `data` with their ids in
// `ids`: only items within 1000 units of the origin in the frame and present in both; without a
// next frame a copy of every item. False when t lies outside the two frames.
bool blend_items(const sensor_reader_t::frame_t& frame, const sensor_reader_t::frame_t* next, time_point_t t,
                 std::vector<schemas::sensor_item_framedata_t>& data, std::vector<const std::string*>& ids) {
    data.reserve(data.size() + frame.items.size());
    ids.reserve(ids.size() + frame.items.size());
    if (!next) {
        for (const auto& [id, item] : frame.items) {
            data.push_back(item);
            ids.push_back(&id);
        }
        return true;
    }
    if (t < frame.timestamp || t > next->timestamp)
        return false;
    float span = seconds_between(frame.timestamp, next->timestamp);
    if (!(span > 0.0f))
        span = 1.0f;
    const float w = seconds_between(frame.timestamp, t) / span;
    // Both sorted by id: one walk through the next frame.
    auto right = next->items.begin();
    for (const auto& [id, left] : frame.items) {
        const glm::vec3& p = left.position;
        if (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) > 1000.0f)
            continue;
        const bool both = seek_id(right, next->items.end(), id, key_id);
        if (right == next->items.end())
            break;
        if (!both)
            continue;
        schemas::sensor_item_framedata_t& blended = data.emplace_back(left);
        blended.position = left.position * (1.0f - w) + right->second.position * w;
        blended.heartbeat = blend(left.heartbeat, right->second.heartbeat, w);
        blended.speed = blend(left.speed, right->second.speed, w);
        blended.distance = blend(left.distance, right->second.distance, w);
        blended.fatigue_index = blend(left.fatigue_index, right->second.fatigue_index, w);
        blended.timestamp = t;
        ids.push_back(&id);
    }
    return true;
}

// A lookup that meets a segment it cannot read skips it, once logged.
template <class F>
auto skipping_unreadable(sensor_reader_t::source_t& source, F&& lookup) -> decltype(lookup()) {
    try {
        return lookup();
    } catch (const std::exception& e) {
        if (!source.skip_failed_segment(e))
            throw;
        return std::nullopt;
    }
}

} // namespace

sensor_reader_t::frame_t sensor_reader_t::frame_t::from_schema(schemas::sensor_frame_t frame,
                                                               item_metadata_t& metadata) {
    frame_t result;
    result.timestamp = data_ticks_from_milliseconds(frame.timestamp);
    result.items.reserve(frame.items.size());
    for (auto& item : frame.items) {
        if (metadata.find(item.id) == metadata.end())
            metadata.emplace(item.id, item.metadata);
        item.framedata.timestamp = result.timestamp;
        result.items.emplace(std::move(item.id), std::move(item.framedata));
    }
    return result;
}

std::optional<sensor_reader_t::items_t> interpolate(const sensor_reader_t::frame_t& frame,
                                                    const std::optional<sensor_reader_t::frame_t>& next,
                                                    time_point_t t) {
    return interpolate(frame, next ? &*next : nullptr, t);
}

std::optional<sensor_reader_t::items_t> interpolate(const sensor_reader_t::frame_t& frame,
                                                    const sensor_reader_t::frame_t* next, time_point_t t) {
    if (!next)
        return frame.items;
    std::vector<schemas::sensor_item_framedata_t> data;
    std::vector<const std::string*> ids;
    if (!blend_items(frame, next, t, data, ids))
        return std::nullopt;
    sensor_reader_t::items_t result;
    result.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        result.emplace_hint(result.end(), *ids[i], std::move(data[i]));
    return result;
}

sensor_reader_t::sensor_reader_t(segment_provider_t provider, std::optional<time_point_t> wait_threshold)
    : _source(
          std::move(provider), wait_threshold,
          [this](const std::vector<char>& bytes, const source_t::metadata_t& info) {
              return parse_segment(bytes, info);
          },
          std::nullopt) {}

sensor_reader_t::item_metadata_t sensor_reader_t::metadata() const {
    std::lock_guard<std::mutex> lock(_metadata_mutex);
    return _item_metadata;
}

std::optional<schemas::sensor_item_metadata_t> sensor_reader_t::metadata(const std::string& id) const {
    std::lock_guard<std::mutex> lock(_metadata_mutex);
    const auto found = _item_metadata.find(id);
    if (found == _item_metadata.end())
        return std::nullopt;
    return found->second;
}

std::vector<schemas::sensor_item_with_history_t> sensor_reader_t::with_metadata(item_trails_t trails) const {
    std::vector<schemas::sensor_item_with_history_t> items;
    items.reserve(trails.size());
    for (auto& [id, trail] : trails)
        items.push_back({id, {}, std::move(trail)});
    fill_metadata(items);
    return items;
}

void sensor_reader_t::fill_metadata(std::vector<schemas::sensor_item_with_history_t>& items) const {
    std::lock_guard<std::mutex> lock(_metadata_mutex);
    // Both sorted by id: one walk through the metadata.
    auto known = _item_metadata.begin();
    for (auto& item : items) {
        if (seek_id(known, _item_metadata.end(), item.id, key_id))
            item.metadata = known->second;
    }
}

bool sensor_reader_t::is_buffering(time_point_t t) const {
    return _source.is_buffering(t);
}

std::vector<sensor_reader_t::frame_t> sensor_reader_t::parse_segment(const std::vector<char>& bytes,
                                                                     const source_t::metadata_t& info) {
    const nlohmann::json json = load_json_nl(bytes.data(), bytes.size());
    const time_point_t earliest = std::min(info.start_time, info.end_time);
    std::vector<frame_t> frames;
    frames.reserve(json.size());
    for (const auto& element : json) {
        frame_t frame = read_frame(element);
        frame.timestamp = std::max(frame.timestamp, earliest);
        frames.push_back(std::move(frame));
    }
    return frames;
}

sensor_reader_t::frame_t sensor_reader_t::read_frame(const nlohmann::json& element) {
    auto frame = element.get<schemas::sensor_frame_t>();
    TRACE2(boost::format("frame timestamp %s") % frame.timestamp);
    std::lock_guard<std::mutex> lock(_metadata_mutex);
    return frame_t::from_schema(std::move(frame), _item_metadata);
}

// Every item's entries of one segment, item after item and each item's newest first, stamped with
// their frames' times. The stamps lie beside them in one array, so that a lookup's searches touch
// little memory. An item present in every frame has the frames' stamps as its own: one search of
// those serves all such items.
struct sensor_reader_t::segment_trails_t {
    struct slice_t {
        std::size_t first = 0;
        std::size_t size = 0;
    };
    using items_t = boost::container::flat_map<std::string, slice_t>;
    // Positions within an item's slice.
    using window_t = std::pair<std::size_t, std::size_t>;

    std::vector<schemas::sensor_item_framedata_t> entries;
    std::vector<time_point_t> stamps;
    items_t items;
    // The frames' stamps, newest first.
    std::vector<time_point_t> frame_stamps;

    static window_t window(const time_point_t* begin, const time_point_t* end, time_point_t after,
                           time_point_t before) {
        const auto first =
            std::partition_point(begin, end, [&](time_point_t stamp) { return stamp >= before; });
        const auto last = std::partition_point(first, end, [&](time_point_t stamp) { return stamp > after; });
        return {static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - first)};
    }

    // Where the stamps of an item found in every frame lie within (after, before).
    window_t frames_between(time_point_t after, time_point_t before) const {
        return window(frame_stamps.data(), frame_stamps.data() + frame_stamps.size(), after, before);
    }

    // The item's entries stamped within (after, before); `frames` is frames_between's answer.
    std::pair<const schemas::sensor_item_framedata_t*, std::size_t>
    between(const slice_t& slice, time_point_t after, time_point_t before, const window_t& frames) const {
        const window_t found = slice.size == frame_stamps.size()
                                   ? frames
                                   : window(stamps.data() + slice.first,
                                            stamps.data() + slice.first + slice.size, after, before);
        return {entries.data() + slice.first + found.first, found.second};
    }
};

std::optional<sensor_reader_t::item_trails_t> sensor_reader_t::get_trails(time_point_t t,
                                                                          time_point_t duration, bool block) {
    return skipping_unreadable(_source, [&]() -> std::optional<item_trails_t> {
        item_trails_t found;
        const bool any = trails(
            t, duration, block, [&](std::size_t count) { found.reserve(count); },
            [&](const std::string& id, std::shared_ptr<const void> owner) -> schemas::sensor_trail_t& {
                return found.emplace_hint(found.end(), id, schemas::sensor_trail_t(std::move(owner)))->second;
            });
        if (!any)
            return std::nullopt;
        return found;
    });
}

std::optional<std::vector<schemas::sensor_item_with_history_t>>
sensor_reader_t::get_items(time_point_t t, time_point_t duration, bool block) {
    using items_t = std::vector<schemas::sensor_item_with_history_t>;
    return skipping_unreadable(_source, [&]() -> std::optional<items_t> {
        items_t items;
        const bool any = trails(
            t, duration, block, [&](std::size_t count) { items.reserve(count); },
            [&](const std::string& id, std::shared_ptr<const void> owner) -> schemas::sensor_trail_t& {
                auto& item = items.emplace_back();
                item.id = id;
                item.history = schemas::sensor_trail_t(std::move(owner));
                return item.history;
            });
        if (!any)
            return std::nullopt;
        // Outside the walk: the loader takes the metadata lock while a lookup may wait for it.
        fill_metadata(items);
        return items;
    });
}

template <class Begin, class Emit>
bool sensor_reader_t::trails(time_point_t t, time_point_t duration, bool block, Begin&& begin, Emit&& emit) {
    const time_point_t offset = _source.provider().offset();
    TRACE2(boost::format("t %s offset %s") % t % offset);
    const auto range = _source.search_range(t);
    const time_point_t t_s = t - offset;
    if (t_s < time_point_t(0))
        return false;
    const time_point_t start = std::max(t_s - duration, time_point_t(0));
    const auto now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto ctx = _source.find_context(t_s, block, now);
    if (!ctx)
        return false;
    // The head's ids lie in the segment of its left frame, which the walk back may let go.
    const std::array<source_t::segment_reference_t, 2> head_segments{ctx->prev_segment, ctx->current_segment};
    // Entries made here lie in the hold, which the trails share; none is moved once trails point
    // into them.
    auto hold = std::make_shared<trail_hold_t>();
    auto& made = hold->made;
    // Room for the end point too, which has about as many items.
    made.reserve(2 * ctx->left_frame->items.size());
    _head_ids.clear();
    if (!blend_items(*ctx->left_frame, ctx->right_frame, t_s, made, _head_ids) || made.empty()) {
        TRACE2(boost::format("could not interpolate frame for %s") % t_s);
        return false;
    }
    const std::size_t head_size = made.size();
    for (auto& data : made)
        data.timestamp = t_s;
    begin(head_size);
    if (duration <= time_point_t(0)) {
        for (std::size_t i = 0; i < head_size; ++i)
            emit(*_head_ids[i], hold).append(&made[i], 1);
        return true;
    }

    // The segments the trail reaches into, newest first, with their blocks.
    auto& blocks = _next_segment_trails;
    blocks.clear();
    for (;;) {
        const auto& cur = *ctx->current_segment;
        blocks.emplace_back(ctx->current_segment, segment_trails(ctx->current_segment));
        if (start >= cur.info.start_time && start < cur.info.end_time)
            break;
        if (!ctx->prev_segment) {
            ctx->prev_segment =
                _source.find_left_segment(cur.info.index, range, block, cur.info.start_time, now);
            if (!ctx->prev_segment)
                break;
        }
        source_t::step_segments_back(ctx->prev_segment, ctx->current_segment, ctx->next_segment);
    }

    // The end point: the items interpolated at the trail's start.
    const auto& cur = *ctx->current_segment;
    const auto after = std::find_if(cur.data.begin(), cur.data.end(),
                                    [&](const frame_t& frame) { return frame.timestamp > start; });
    const frame_t* right = nullptr;
    if (after != cur.data.end())
        right = &*after;
    else if (ctx->next_segment && !ctx->next_segment->data.empty())
        right = &ctx->next_segment->data.front();
    const frame_t* left = nullptr;
    if (after != cur.data.begin()) {
        left = &*std::prev(after);
    } else {
        ctx->prev_segment = _source.find_left_segment(cur.info.index, range, block, cur.info.start_time, now);
        if (ctx->prev_segment && !ctx->prev_segment->data.empty())
            left = &ctx->prev_segment->data.back();
    }
    _end_ids.clear();
    if (left && right && blend_items(*left, right, start, made, _end_ids)) {
        for (std::size_t i = head_size; i < made.size(); ++i)
            made[i].timestamp = start;
    }

    // Head, blocks and end point are all sorted by id: one merge walk through each.
    boost::container::small_vector<segment_trails_t::items_t::const_iterator, 6> cursors;
    boost::container::small_vector<segment_trails_t::window_t, 6> windows;
    for (const auto& [segment, trails] : blocks) {
        cursors.push_back(trails->items.begin());
        windows.push_back(trails->frames_between(start, t_s));
        hold->segments.push_back(trails);
    }
    auto end_at = _end_ids.cbegin();
    for (std::size_t i = 0; i < head_size; ++i) {
        const std::string& id = *_head_ids[i];
        schemas::sensor_trail_t& trail = emit(id, hold);
        trail.append(&made[i], 1);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const auto& items = blocks[k].second->items;
            auto& cursor = cursors[k];
            if (seek_id(cursor, items.end(), id, key_id)) {
                const auto [first, size] = blocks[k].second->between(cursor->second, start, t_s, windows[k]);
                trail.append(first, size);
            }
        }
        if (seek_id(end_at, _end_ids.cend(), id,
                    [](const std::string* end_id) -> const std::string& { return *end_id; }))
            trail.append(&made[head_size + static_cast<std::size_t>(end_at - _end_ids.cbegin())], 1);
    }
    // The blocks used this time are kept for the next lookup; the others go.
    std::swap(_segment_trails, _next_segment_trails);
    _next_segment_trails.clear();
    return true;
}

std::shared_ptr<const sensor_reader_t::segment_trails_t>
sensor_reader_t::segment_trails(const source_t::segment_reference_t& segment) {
    for (const auto& [known, trails] : _segment_trails) {
        if (known == segment)
            return trails;
    }
    // Frames newest first; a segment whose frames are out of order still gives trails newest first.
    const auto& frames = segment->data;
    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = order.size() - 1 - i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return frames[a].timestamp > frames[b].timestamp; });

    auto made = std::make_shared<segment_trails_t>();
    std::size_t count = 0;
    for (const auto& frame : frames) {
        for (const auto& [id, data] : frame.items)
            ++made->items[id].size;
        count += frame.items.size();
    }
    std::size_t first = 0;
    for (auto& [id, slice] : made->items) {
        slice.first = first;
        first += slice.size;
        slice.size = 0;
    }
    made->entries.resize(count);
    made->stamps.resize(count);
    made->frame_stamps.reserve(order.size());
    for (const std::size_t index : order) {
        const frame_t& frame = frames[index];
        made->frame_stamps.push_back(frame.timestamp);
        auto slice = made->items.begin();
        for (const auto& [id, data] : frame.items) {
            // Both sorted by id.
            while (slice->first != id)
                ++slice;
            const std::size_t at = slice->second.first + slice->second.size++;
            made->entries[at] = data;
            made->entries[at].timestamp = frame.timestamp;
            made->stamps[at] = frame.timestamp;
        }
    }
    return made;
}

} // namespace korvane
