/*
 * Answers queries about one moment of tracking data, held as two lists side by side: items per
 * stream and descriptions per stream, joined by index. A query turns a stream name into an index
 * through the descriptions, then builds that stream's items from the first list, colours them and
 * sorts them. The selection is kept as names and resolved on each call, so a name this frame lacks
 * just yields nothing. Colours come from the item's own text if it is well formed, else from the
 * ball or team rule.
 */
#include "Classes/TrackingDataFrame.hpp"

#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "videotools/scrubber/sensors/multi_sensor_stream_reader.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

static_assert(
    std::is_same_v<TrackingDataFrame::items_t, korvane::multi_sensor_stream_reader_t::frame_with_history_t>,
    "a frame takes the tracking reader's items as they are");

namespace {

using color_t = TrackingDataFrame::color_t;

constexpr color_t white{1.0f, 1.0f, 1.0f};

// The reason a text is no colour, or none.
const char* hex_color_refusal(std::string_view text) {
    // Only length and the leading '#' are judged; the digits are left to channel.
    if (!(text.size() == 6 || (text.size() == 7 && text.front() == '#')))
        return "Invalid hex color format";
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 6)
        return "Hex color code must be 6 characters long";
    return nullptr;
}

// The longest hexadecimal start of the pair, 0 when it starts with no hexadecimal digit.
float channel(std::string_view pair) {
    // "ff" gives 15 * 16 + 15 = 255, so 1.0; "4g" stops after the first digit and gives 4 / 255;
    // "g4" gives 0.
    const int high = korvane::hex_value(pair[0]);
    if (high < 0)
        return 0.0f;
    const int low = korvane::hex_value(pair[1]);
    return static_cast<float>(low < 0 ? high : high * 16 + low) / 255.0f;
}

// Only for a text hex_color_refusal accepts.
color_t accepted_hex_color(std::string_view text) {
    if (text.front() == '#')
        text.remove_prefix(1);
    return {channel(text.substr(0, 2)), channel(text.substr(2, 2)), channel(text.substr(4, 2))};
}

// Once per distinct text, so that a stream of items with the same text logs one line. The set is
// bounded: a source of ever new texts starts it afresh rather than growing it without end.
void log_refused_once(std::string_view text, const char* reason) {
    // Shared by all frames and threads, hence the lock.
    static std::mutex mutex;
    static std::unordered_set<std::string> logged;
    // The shortened, printable form is also the key, so long texts with the same excerpt count as
    // one.
    std::string quoted = korvane::printable(korvane::excerpt(text));
    {
        const std::lock_guard lock(mutex);
        // After the set is emptied, a text logged earlier may be logged once more.
        if (logged.size() >= 1024)
            logged.clear();
        if (!logged.insert(quoted).second)
            return;
    }
    // Outside the locked block, so writing the log holds up no other thread.
    korvane::log_message(boost::format("colour text '%s' refused (%s): the team colour stands in") % quoted %
                         reason);
}

// Reads the ball flag and team number, so the item must be constructed already.
color_t item_color(const std::optional<std::string>& text, const TrackedItem& item) {
    if (text) {
        if (const char* reason = hex_color_refusal(*text); !reason)
            return accepted_hex_color(*text);
        else
            log_refused_once(*text, reason);
    }
    return item.is_ball() ? white : TrackingDataFrame::get_color_for_team(item.teamnr());
}

} // namespace

TrackingDataFrame::TrackingDataFrame(tracking_t frame) : _frame(std::move(frame)) {
    // Stops at the first match. The test is on the optional, not its value, so index 0 counts as
    // found.
    for (std::size_t i = 0; i < _frame.second.size() && !_first_track_with_players; ++i) {
        const auto& description = _frame.second[i];
        if (description && description->has_players)
            _first_track_with_players = i;
    }
}

void TrackingDataFrame::setSelectedTracksForFollow(std::optional<std::string> follow,
                                                   std::vector<std::string> players) {
    if (follow)
        _current_track_for_follow = std::move(follow);
    // Unlike the follow name, the list is replaced even by an empty one.
    _current_tracks_for_players = std::move(players);
}

std::vector<TrackedItem> TrackingDataFrame::itemsInSelectedTrackForFollow() const {
    const auto index = index_for_active_track_for_follow();
    return index ? sorted_items_in_track_with_index(*index, false) : std::vector<TrackedItem>();
}

std::vector<TrackedItem> TrackingDataFrame::itemsInSelectedTracksForPlayers() const {
    std::vector<TrackedItem> items;
    // Each stream is sorted by itself and the blocks are not merged. A name given twice brings its
    // items twice; an unknown one is skipped.
    for (const auto& name : _current_tracks_for_players) {
        const auto index = index_for_track_with_name(name);
        if (!index)
            continue;
        auto stream_items = sorted_items_in_track_with_index(*index, false);
        items.insert(items.end(), std::make_move_iterator(stream_items.begin()),
                     std::make_move_iterator(stream_items.end()));
    }
    return items;
}

std::optional<Track> TrackingDataFrame::trackWithName(std::optional<std::string_view> name) const {
    const auto index = index_for_track_with_name(name);
    if (!index)
        return std::nullopt;
    // The description is there to dereference, because the lookup returns only indices of
    // described streams.
    return Track(*_frame.second[*index]);
}

std::optional<Track> TrackingDataFrame::getFirstTrackWithPlayers() const {
    if (!_first_track_with_players)
        return std::nullopt;
    return Track(*_frame.second[*_first_track_with_players]);
}

std::vector<TrackedItem> TrackingDataFrame::getItemsForTrack(const std::optional<Track>& track) const {
    if (!track)
        return {};
    // Searched by name, so a track taken from another frame works too; with a shared name the
    // first stream answers.
    const auto index = index_for_track_with_name(track->name());
    return index ? sorted_items_in_track_with_index(*index, false) : std::vector<TrackedItem>();
}

std::optional<std::size_t> TrackingDataFrame::index_for_active_track_for_follow() const {
    return index_for_track_with_name(_current_track_for_follow);
}

std::optional<std::size_t>
TrackingDataFrame::index_for_track_with_name(std::optional<std::string_view> name) const {
    if (!name)
        return std::nullopt;
    const auto& descriptions = _frame.second;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const auto& description = descriptions[i];
        // Both names of a stream are tried before the next stream, so an earlier friendly name
        // beats a later name: with streams "a" (friendly "x") and "x", asking for "x" gives index
        // 0.
        if (description && (description->name == *name || description->friendly_name == *name))
            return i;
    }
    return std::nullopt;
}

// Items with equal labels, such as several unnamed athletes, keep the reader's order, since the
// sort is stable.
std::vector<TrackedItem> TrackingDataFrame::sorted_items_in_track_with_index(std::size_t index,
                                                                             bool exclude_ball) const {
    // The index comes from the descriptions, a separate list that may be longer than the items, so
    // it is checked here.
    if (index >= _frame.first.size() || !_frame.first[index])
        return {};
    std::vector<TrackedItem> items;
    items.reserve(_frame.first[index]->size());
    for (const auto& sensor_item : *_frame.first[index]) {
        TrackedItem item = makeTrackedItemFromSensorItem(sensor_item);
        // The ball is known only once the item is made, because the flag derives from its label.
        if (!(exclude_ball && item.is_ball()))
            items.push_back(std::move(item));
    }
    // std::string compares as unsigned bytes: UTF-8 labels sort by their bytes.
    std::stable_sort(items.begin(), items.end(),
                     [](const TrackedItem& a, const TrackedItem& b) { return a.label() < b.label(); });
    return items;
}

TrackedItem
TrackingDataFrame::makeTrackedItemFromSensorItem(const korvane::schemas::sensor_item_with_history_t& item) {
    TrackedItem made(item);
    made._primary_color = item_color(item.metadata.primary_color, made);
    made._secondary_color = item_color(item.metadata.secondary_color, made);
    return made;
}

color_t TrackingDataFrame::get_color_for_hex(std::string_view text) {
    if (const char* reason = hex_color_refusal(text))
        throw std::invalid_argument(reason);
    return accepted_hex_color(text);
}

// From 7 on six colours repeat, so 7, 13 and 19 are all red and 9 is magenta. An unknown team, -1,
// is turned away before the cast to an unsigned index.
color_t TrackingDataFrame::get_color_for_team(std::int32_t team) noexcept {
    constexpr color_t red{1, 0, 0}, blue{0, 0, 1}, cyan{0, 1, 1}, yellow{1, 1, 0}, green{0, 1, 0},
        magenta{1, 0, 1};
    // clang-format off
    static constexpr std::array<color_t, 25> colors{
        red, blue, red, blue, cyan, yellow, green,   // 0 to 6
        red, yellow, magenta, blue, cyan, green,     // 7 to 12
        red, yellow, magenta, blue, cyan, green,     // 13 to 18
        red, yellow, magenta, blue, cyan, green,     // 19 to 24
    };
    // clang-format on
    if (team < 0 || static_cast<std::size_t>(team) >= colors.size())
        return white;
    return colors[static_cast<std::size_t>(team)];
}
