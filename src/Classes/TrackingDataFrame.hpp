#pragma once

#include "Classes/Track.hpp"
#include "Classes/TrackedItem.hpp"

#include "schemas/recording.hpp"
#include "schemas/sensor_item_with_history.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The tracked items of every tracking stream of a view at one time, with the streams'
// descriptions, and which streams are followed and shown as players. Its data never change; only
// the selection does, before the frame is handed on.
class TrackingDataFrame {
public:
    // The reader's items per stream (nothing where a stream has no data at the time), and beside
    // them each stream's description, if it has one.
    using items_t = std::vector<std::optional<std::vector<korvane::schemas::sensor_item_with_history_t>>>;
    using descriptions_t = std::vector<std::optional<korvane::schemas::recording_t::tracking_stream_t>>;
    using tracking_t = std::pair<items_t, descriptions_t>;
    using color_t = TrackedItem::color_t;

    explicit TrackingDataFrame(tracking_t frame);

    // A follow name of none keeps the one chosen before.
    void setSelectedTracksForFollow(std::optional<std::string> follow, std::vector<std::string> players);

    // Every query makes its items anew, sorted by label.
    std::vector<TrackedItem> itemsInSelectedTrackForFollow() const;
    // The streams' items one after the other, in the order of their names.
    std::vector<TrackedItem> itemsInSelectedTracksForPlayers() const;
    std::optional<Track> trackWithName(std::optional<std::string_view> name) const;
    std::optional<Track> getFirstTrackWithPlayers() const;
    bool hasTracksWithPlayers() const noexcept { return _first_track_with_players.has_value(); }
    std::vector<TrackedItem> getItemsForTrack(const std::optional<Track>& track) const;

    std::optional<std::size_t> index_for_active_track_for_follow() const;
    // The first stream whose name, or else friendly name, is the text; streams without a
    // description are never found.
    std::optional<std::size_t> index_for_track_with_name(std::optional<std::string_view> name) const;
    // Byte-wise by label; empty for an index past the streams or a stream without data.
    std::vector<TrackedItem> sorted_items_in_track_with_index(std::size_t index, bool exclude_ball) const;

    // A colour text that get_color_for_hex refuses gives the item its team colour (white for a
    // ball) and is logged once, so nothing the service sends throws here.
    static TrackedItem
    makeTrackedItemFromSensorItem(const korvane::schemas::sensor_item_with_history_t& item);
    // "#rrggbb" or "rrggbb"; throws std::invalid_argument with the reason otherwise.
    static color_t get_color_for_hex(std::string_view text);
    // White for teams below 0 and above 24.
    static color_t get_color_for_team(std::int32_t team) noexcept;

private:
    tracking_t _frame;
    std::optional<std::string> _current_track_for_follow;
    std::vector<std::string> _current_tracks_for_players;
    // Made into a track only when asked: every refresh makes a frame.
    std::optional<std::size_t> _first_track_with_players;
};
