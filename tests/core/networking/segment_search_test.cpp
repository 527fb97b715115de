// Which segment each free lane takes next, for playlists of chosen shapes, states, lanes in
// flight and strategies. Every search result is treated as dispatched: the next search sees it
// in flight. No network.

#include "networking/recording/detail/segment_search.hpp"
#include "networking/recording/memory_segment_store.hpp"
#include "schemas/segment_playlist.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvane::memory_segment_store_t;
using korvane::segment_data_store_t;
using korvane::segment_search_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;
using strategy_t = segment_search_t::strategy_t;
using found_t = std::pair<std::size_t, std::size_t>; // stream, segment

// One stream of a case: its segments run back to back from offset, with offset and durations in
// seconds.
struct stream_spec_t {
    float offset = 0;
    std::vector<float> durations;
    // Indexes in this set become segments with no path that are already available, so a search has
    // nothing to fetch for them.
    std::set<std::size_t> gaps;
    // States forced on single segments after the region is set. An index not listed here stays
    // missing, or available if it is a gap.
    std::map<std::size_t, segment_info_t::state_t> states;
    bool is_text = false;
};

// Gives n segments of equal length from time 0, so segment i spans i * duration to (i + 1) *
// duration. With 2 s segments a centre of 11 falls in segment 5, [10, 12). n may be 0, for an
// empty playlist.
stream_spec_t uniform(std::size_t n, float duration, bool is_text = false) {
    return {0, std::vector<float>(n, duration), {}, {}, is_text};
}

// One row of the table. The length of expected is the number of searches run, so a list without a
// closing nullopt checks only the first picks, while one that ends in nullopt also checks that the
// search runs dry there.
struct case_t {
    std::string name;
    std::vector<stream_spec_t> streams;
    std::vector<std::size_t> active; // empty: every stream in order
    float center;
    float radius;
    strategy_t strategy;
    std::vector<found_t> in_flight;
    std::vector<std::optional<found_t>> expected; // search k runs as lane k % 5
};

// Owns the playlists and the stores built on them. The stores read and change the states in their
// playlist, so playlists is declared first and destroyed last. The unique_ptrs keep addresses
// stable while the vectors grow, and pointers follows stream order, so its index is the stream
// index of a result.
struct fixture_t {
    std::vector<std::unique_ptr<segment_playlist_t>> playlists;
    std::vector<std::unique_ptr<memory_segment_store_t>> stores;
    std::vector<segment_data_store_t*> pointers;

    explicit fixture_t(const case_t& c) {
        for (std::size_t s = 0; s < c.streams.size(); ++s) {
            const auto& spec = c.streams[s];
            playlists.push_back(
                std::make_unique<segment_playlist_t>(time_point_t::from_seconds(spec.offset)));
            auto& playlist = *playlists.back();
            for (std::size_t i = 0; i < spec.durations.size(); ++i) {
                bool gap = spec.gaps.count(i) != 0;
                playlist.add_segment(gap ? std::nullopt : std::optional<std::string>("s" + std::to_string(i)),
                                     time_point_t::from_seconds(spec.durations[i]),
                                     gap ? segment_info_t::available : segment_info_t::missing, std::nullopt);
            }
            stores.push_back(std::make_unique<memory_segment_store_t>(playlist, "stream" + std::to_string(s),
                                                                      spec.is_text));
            stores.back()->set_region({c.center, c.radius});
            // Done after set_region because a region change can put available segments back to
            // missing, which would undo the states the case asks for.
            for (auto [index, state] : spec.states)
                playlist.set_state(index, state);
            pointers.push_back(stores.back().get());
        }
    }
};

std::string text(const std::optional<found_t>& f) {
    return f ? std::to_string(f->first) + "/" + std::to_string(f->second) : "none";
}

// With centre 11 and radius 15, segment 13 starts at 26, exactly 15 away, and is still taken,
// while 14 starts at 28 and is not. Segments 4, 5 and 6 all have an edge 1 s from the centre: the
// one holding the centre goes first, then the earlier one.
TEST(SegmentSearch, LanesTakeTheNearestEligibleSegment) {
    // Five segments from 20 to 30 s. Their starts lie 9, 11, 13, 15 and 17 s after the centre 11,
    // so a radius of 15 admits the first four.
    const std::vector<float> after_offset{2, 2, 2, 2, 2};
    // In the text rows, text segment 0 is [0, 15) and segment 1 starts 4 s after the centre. Other
    // lanes weigh text by distance too: under forward, search 4 takes 1/1 at 4 s before 0/8 at 5
    // s. Search 5 is lane 0 again, but text segment 2 is 19 s away, so it takes 0/8. In the last
    // row even segment 5, 1 s from its nearer edge, is beyond the radius of 0.5; it and its
    // neighbours are admitted by position.
    std::vector<case_t> cases{
        {"bidirectional walks out from the centre, backward on ties",
         {uniform(20, 2)},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 5}, found_t{0, 4}, found_t{0, 6}, found_t{0, 3}, found_t{0, 7}, found_t{0, 2},
          found_t{0, 8}, found_t{0, 1}, found_t{0, 9}, found_t{0, 0}, found_t{0, 10}, found_t{0, 11},
          found_t{0, 12}, found_t{0, 13}, std::nullopt}},
        {"forward never looks back",
         {uniform(20, 2)},
         {},
         11.f,
         15.f,
         strategy_t::forward,
         {},
         {found_t{0, 5}, found_t{0, 6}, found_t{0, 7}, found_t{0, 8}, found_t{0, 9}, found_t{0, 10},
          found_t{0, 11}, found_t{0, 12}, found_t{0, 13}, std::nullopt}},
        {"gaps do not end a walk",
         {{0, std::vector<float>(20, 2), {6, 7}, {}, false}},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {{0, 4}, {0, 5}},
         {found_t{0, 3}, found_t{0, 2}}},
        {"lane 0 prefers the text stream whatever the distance",
         {uniform(20, 2), uniform(4, 15, true)},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{1, 0}, found_t{0, 5}, found_t{0, 4}, found_t{0, 6}, found_t{0, 3}, found_t{1, 1}}},
        {"a text stream is searched both ways under the forward strategy",
         {uniform(20, 2), uniform(4, 15, true)},
         {},
         11.f,
         15.f,
         strategy_t::forward,
         {},
         {found_t{1, 0}, found_t{0, 5}, found_t{0, 6}, found_t{0, 7}, found_t{1, 1}, found_t{0, 8}}},
        {"without an eligible text segment lane 0 takes video",
         {uniform(20, 2),
          {0, {15, 15, 15, 15}, {}, {{0, segment_info_t::available}, {1, segment_info_t::broken}}, true}},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 5}, found_t{0, 4}}},
        {"a stream starting after the centre is searched from its start",
         {{20, after_offset, {}, {}, false}},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 0}, found_t{0, 1}, found_t{0, 2}, found_t{0, 3}, std::nullopt}},
        {"a centre on a boundary takes the segment starting there first",
         {uniform(20, 2)},
         {},
         10.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 5}, found_t{0, 4}, found_t{0, 3}, found_t{0, 6}}},
        {"an empty playlist yields nothing",
         {uniform(0, 2)},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {std::nullopt}},
        {"broken and available segments are passed over",
         {{0,
           std::vector<float>(20, 2),
           {},
           {{5, segment_info_t::broken}, {4, segment_info_t::available}, {6, segment_info_t::not_on_disk}},
           false}},
         {},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 6}, found_t{0, 3}}},
        {"equal distances go to the stream listed first",
         {uniform(20, 2), uniform(20, 2)},
         {1, 0},
         11.f,
         15.f,
         strategy_t::bidirectional,
         {},
         {found_t{1, 5}, found_t{1, 4}, found_t{1, 6}, found_t{0, 5}}},
        {"only active streams are searched",
         {uniform(20, 2), uniform(20, 2)},
         {1},
         11.f,
         15.f,
         strategy_t::forward,
         {},
         {found_t{1, 5}, found_t{1, 6}}},
        {"a small radius admits the centre segment and its neighbours only",
         {uniform(20, 2)},
         {},
         11.f,
         0.5f,
         strategy_t::bidirectional,
         {},
         {found_t{0, 5}, found_t{0, 4}, found_t{0, 6}, std::nullopt}},
    };
    for (const auto& c : cases) {
        fixture_t f(c);
        std::vector<std::size_t> active = c.active;
        if (active.empty())
            for (std::size_t s = 0; s < c.streams.size(); ++s)
                active.push_back(s);
        std::set<found_t> in_flight(c.in_flight.begin(), c.in_flight.end());
        // The callback reads in_flight by reference, so this one search object sees every segment
        // inserted below without being rebuilt.
        segment_search_t search({f.pointers, active, c.strategy, c.radius, [&](std::size_t s, std::size_t i) {
                                     return in_flight.count({s, i}) != 0;
                                 }});
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            // Searches 0, 5 and 10 run as lane 0, the lane that prefers text. This flag is all the
            // search is told about the lane.
            auto task = search.unsafe_try_find_segment_to_download(k % 5 == 0);
            std::optional<found_t> got;
            if (task)
                got = found_t{task->stream_index, task->index};
            EXPECT_EQ(text(got), text(c.expected[k])) << c.name << ", search " << k;
            // Nothing here changes the segment's state in the playlist, so without this insert the
            // next search would find the same segment again.
            if (got)
                in_flight.insert(*got);
        }
    }
}

// The centre's own segment is measured to an edge as well: 5 is [10, 12), so 11 gives 1, not 0.
// Segment 0 ends at 2, 9 s before the centre, and 13 starts at 26, 15 s after it. Segment 0 of the
// second stream starts at its offset of 20, 9 s after.
TEST(SegmentSearch, DistanceIsToTheNearerEdgeOfTheSegment) {
    case_t c{"", {uniform(20, 2), {20, {2, 2}, {}, {}, false}}, {}, 11.f, 15.f, strategy_t::bidirectional, {},
             {}};
    fixture_t f(c);
    std::vector<std::size_t> active{0, 1};
    segment_search_t search(
        {f.pointers, active, c.strategy, c.radius, [](std::size_t, std::size_t) { return false; }});
    auto distance = [&](std::size_t stream, std::size_t index) {
        return search.unsafe_calc_distance({f.playlists[stream]->get_segment(index), stream});
    };
    EXPECT_FLOAT_EQ(distance(0, 5), 1.0f);
    EXPECT_FLOAT_EQ(distance(0, 0), 9.0f);
    EXPECT_FLOAT_EQ(distance(0, 13), 15.0f);
    EXPECT_FLOAT_EQ(distance(1, 0), 9.0f);
}

TEST(SegmentSearch, AnActiveIndexWithoutAStoreIsAnError) {
    case_t c{"", {uniform(4, 2)}, {}, 1.f, 15.f, strategy_t::bidirectional, {}, {}};
    fixture_t f(c);
    // Only store 0 exists. Stream 0 could supply its segment 0, which holds the centre, yet the
    // bad index 3 is not skipped: the search throws instead of settling for the valid stream.
    std::vector<std::size_t> active{0, 3};
    segment_search_t search(
        {f.pointers, active, c.strategy, c.radius, [](std::size_t, std::size_t) { return false; }});
    EXPECT_THROW(search.unsafe_try_find_segment_to_download(false), std::out_of_range);
}

} // namespace
