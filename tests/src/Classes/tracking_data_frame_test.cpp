/*
 * Checks how a frame turns recorded sensor items and stream descriptions into tracked items and
 * tracks. The frame tests build a pair of parallel lists, items and descriptions, move it into a
 * TrackingDataFrame and query it by name, by index or through the follow and player selections.
 * The item tests skip the frame and pass one hand-made sensor item to the static
 * makeTrackedItemFromSensorItem, then read every derived value back. Most tests walk a table of
 * cases under SCOPED_TRACE, so a failure names its row. Only the selection test changes a frame
 * after building it, and there each step depends on the selections made before.
 */
#include "Classes/TrackingDataFrame.hpp"

#include "src/Classes/tracking_samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::schemas::sensor_item_framedata_t;
using korvane::schemas::sensor_item_with_history_t;
using korvane::schemas::uuid_t;
using stream_t = korvane::schemas::recording_t::tracking_stream_t;
using items_t = std::vector<sensor_item_with_history_t>;

// NaN compares false with everything, so it slips through a check that only rejects values beyond
// a limit; the position and integer tests use it for that reason.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using bridge_test::ids;
using bridge_test::item;
using bridge_test::labels;
using bridge_test::stream;

// Four streams: "home" (also called "shared"), one without a description, "shared" (also "away")
// and "refs" (also "home") without players; every stream's items are named after the stream.
TrackingDataFrame four_streams() {
    // The two lists belong together by position: entry i of first holds the items of the stream
    // that entry i of second describes.
    TrackingDataFrame::tracking_t tracking;
    // "Home B" is stored before "Home A" on purpose, so that a result of h1, h2 shows that the
    // frame sorted the items and did not just copy them.
    tracking.first = {items_t{item("h2", "Home B"), item("h1", "Home A")}, items_t{item("x", "Hidden")},
                      items_t{item("a1", "Away A")}, items_t{item("r1", "Ref A")}};
    tracking.second = {stream("home", "shared"), std::nullopt, stream("shared", "away"),
                       stream("refs", "home", false)};
    return TrackingDataFrame(std::move(tracking));
}

// The index lookup and the track lookup have to agree on every name. A name matches exactly,
// including case, against the name or the friendly name, and the lowest stream index wins. An
// item's label such as "Hidden" is no stream name, and an empty or absent name finds nothing, even
// with an undescribed stream in the frame.
TEST(TrackingDataFrame, FindsStreamsByNameOrFriendlyNameEarliestFirst) {
    const TrackingDataFrame frame = four_streams();
    const struct {
        std::optional<std::string> name;
        std::optional<std::size_t> index;
    } cases[] = {
        {"home", 0},   // the name of stream 0 before the friendly name of stream 3
        {"shared", 0}, // stream 0's friendly name wins over stream 2's name
        {"away", 2},
        {"refs", 3},
        {"Hidden", std::nullopt},
        {"HOME", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        EXPECT_EQ(frame.index_for_track_with_name(c.name), c.index);
        const auto track = frame.trackWithName(c.name);
        // This has to be an ASSERT: the check below dereferences the expected index, which is only
        // allowed when both sides hold a value.
        ASSERT_EQ(track.has_value(), c.index.has_value());
        if (track) {
            EXPECT_EQ(track->name(), (std::vector<std::string>{"home", "", "shared", "refs"})[*c.index]);
        }
    }
}

// The has_players flag of the description decides what counts as a player track, not whether the
// stream holds items: "refs" has one item and is still passed over, yet its items can be fetched
// by name.
TEST(TrackingDataFrame, StreamsWithoutPlayersAreNoPlayerTracksButStayReachable) {
    const TrackingDataFrame frame = four_streams();
    ASSERT_TRUE(frame.hasTracksWithPlayers());
    EXPECT_EQ(frame.getFirstTrackWithPlayers()->name(), "home");
    EXPECT_EQ(labels(frame.getItemsForTrack(frame.trackWithName("refs"))), std::vector<std::string>{"Ref A"});

    TrackingDataFrame::tracking_t none;
    // The second stream has neither items nor a description, so the search for players also has to
    // step over a wholly empty entry.
    none.first = {items_t{item("r1", "Ref A")}, std::nullopt};
    none.second = {stream("refs", "", false), std::nullopt};
    const TrackingDataFrame without_players(std::move(none));
    EXPECT_FALSE(without_players.hasTracksWithPlayers());
    EXPECT_FALSE(without_players.getFirstTrackWithPlayers());
    EXPECT_EQ(ids(without_players.getItemsForTrack(without_players.trackWithName("refs"))),
              std::vector<std::string>{"r1"});
}

// Follow takes one stream, while the player selection takes a list whose order and repeats carry
// over into the result.
TEST(TrackingDataFrame, SelectionPicksStreamsInTheGivenOrder) {
    TrackingDataFrame frame = four_streams();
    // Before any selection there is no followed stream, which shows as an empty list and an absent
    // index rather than as stream 0.
    EXPECT_TRUE(frame.itemsInSelectedTrackForFollow().empty());
    EXPECT_FALSE(frame.index_for_active_track_for_follow());

    // "away" is the friendly name of stream 2, hence a1. In the player list the unknown "nowhere"
    // is skipped without ending the walk, and "refs" is named twice, so r1 appears both before and
    // after the two home items.
    frame.setSelectedTracksForFollow("away", {"refs", "nowhere", "home", "refs"});
    EXPECT_EQ(ids(frame.itemsInSelectedTrackForFollow()), std::vector<std::string>{"a1"});
    EXPECT_EQ(ids(frame.itemsInSelectedTracksForPlayers()),
              (std::vector<std::string>{"r1", "h1", "h2", "r1"}));

    // No follow name keeps the one before; the player streams are replaced.
    frame.setSelectedTracksForFollow(std::nullopt, {});
    // Index 2 is still the "away" stream from the first call, because an absent follow name means
    // no change.
    EXPECT_EQ(frame.index_for_active_track_for_follow(), 2u);
    EXPECT_TRUE(frame.itemsInSelectedTracksForPlayers().empty());

    // A name that matches no stream does replace the earlier one, unlike an absent name, so
    // nothing is followed afterwards.
    frame.setSelectedTracksForFollow("nowhere", {});
    EXPECT_TRUE(frame.itemsInSelectedTrackForFollow().empty());
}

// Every way of missing a stream gives an empty list and no exception: an entry without items, an
// index just past the end (2 of 2), an absent track, and a track that was never part of this
// frame.
TEST(TrackingDataFrame, MissingStreamsAndIndicesGiveNothing) {
    TrackingDataFrame::tracking_t tracking;
    tracking.first = {std::nullopt, items_t{item("b", "ball"), item("p", "Anna")}};
    tracking.second = {stream("empty", ""), stream("full", "")};
    const TrackingDataFrame frame(std::move(tracking));
    EXPECT_TRUE(frame.sorted_items_in_track_with_index(0, false).empty());
    EXPECT_TRUE(frame.sorted_items_in_track_with_index(2, false).empty());
    EXPECT_TRUE(frame.getItemsForTrack(frame.trackWithName("empty")).empty());
    EXPECT_TRUE(frame.getItemsForTrack(std::nullopt).empty());
    EXPECT_TRUE(frame.getItemsForTrack(Track(stream("gone", ""))).empty());
    // "Anna" comes before "ball" because 'A' (0x41) is less than 'b' (0x62). With true as the
    // second argument the ball is left out and only p remains.
    EXPECT_EQ(ids(frame.sorted_items_in_track_with_index(1, false)), (std::vector<std::string>{"p", "b"}));
    EXPECT_EQ(ids(frame.sorted_items_in_track_with_index(1, true)), std::vector<std::string>{"p"});
}

// The order is plain byte order, not alphabetical: the empty label comes first, capitals precede
// small letters, and a prefix precedes the longer text. Bytes have to compare as unsigned, since
// 0xC3 read as a negative char would move the last label to the front. The item without a name
// sorts under its substitute label "Unknown athlete".
TEST(TrackingDataFrame, ItemsSortByTheBytesOfTheirLabels) {
    TrackingDataFrame::tracking_t tracking;
    tracking.first = {items_t{item("1", "\xC3\x9cnal"), item("2", "ball"), item("3", std::nullopt),
                              item("4", "Zed"), item("5", "Unknown"), item("6", "Anna"), item("7", "")}};
    tracking.second = {stream("s", "")};
    const TrackingDataFrame frame(std::move(tracking));
    EXPECT_EQ(
        labels(frame.getItemsForTrack(frame.trackWithName("s"))),
        (std::vector<std::string>{"", "Anna", "Unknown", "Unknown athlete", "Zed", "ball", "\xC3\x9cnal"}));
}

// A ball is recognised by its whole label, ignoring case, so "Ballon" and " ball" fail. Joysticks
// and virtual directors are recognised by the identifier, also ignoring case and with other text
// around the marker, but a marker missing its last letter or its "_FIX" ending does not count. One
// item can be both ball and joystick.
TEST(TrackedItem, KindComesFromLabelAndIdentifier) {
    const struct {
        std::string id;
        std::optional<std::string> label;
        bool ball_flag, is_ball, is_joystick, is_virtual_director;
    } cases[] = {
        {"1", "Ball", false, true, false, false},
        {"2", "BALL", false, true, false, false},
        {"3", "ball", false, true, false, false},
        {"4", "Ballon", true, false, false, false},
        {"5", " ball", false, false, false, false},
        {"6", std::nullopt, true, false, false, false},
        {"cam-KORVANE_Joystick-2", "Ball", false, true, true, false},
        {"korvane_joystic", "Pilot", false, false, false, false},
        {"x_Virtual_Director", "Director", false, false, false, true},
        {"OVERVIEW_AI_ADAPTIVE_TILT_FIX", "Tilt", false, false, false, true},
        {"overview_ai_adaptive_tilt", "Tilt", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto sensor_item = item(c.id, c.label);
        // The stored flag is set against the expected answer in several rows: "Ball" with false is
        // a ball, "Ballon" with true is not. This pins down that the label alone decides.
        sensor_item.metadata.is_ball = c.ball_flag;
        const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
        EXPECT_EQ(made.ID(), c.id);
        EXPECT_EQ(made.label(), c.label.value_or("Unknown athlete"));
        EXPECT_EQ(made.is_ball(), c.is_ball);
        EXPECT_EQ(made.is_joystick(), c.is_joystick);
        EXPECT_EQ(made.is_virtual_director(), c.is_virtual_director);
        // A player is whatever is none of the other three kinds, so an item without any name still
        // counts as one.
        EXPECT_EQ(made.is_player(), !c.is_ball && !c.is_joystick && !c.is_virtual_director);
    }
}

// Only x and y decide. Each must lie strictly between -9999 and 9999, so 9998.9 passes and 9999
// fails, and they must not both be zero; negative zero counts as zero. Height is ignored, which is
// why {0, 0, 5} is invalid while {1, 1, nan} is valid.
TEST(TrackedItem, PositionIsValidOnlyInsideTheFieldBoundsAndOffTheOrigin) {
    const struct {
        glm::vec3 position;
        bool valid;
    } cases[] = {
        {{0, 0, 0}, false},      {{0, 0, 5}, false},   {{-0.0f, 0, nan}, false}, {{9999, 0, 0}, false},
        {{0, -9999, 0}, false},  {{nan, 1, 0}, false}, {{1, nan, 0}, false},     {{inf, 1, 0}, false},
        {{9998.9f, 0, 0}, true}, {{0, 1, 0}, true},    {{-9998, 9998, 0}, true}, {{1, 1, nan}, true},
        {{1, 0, 1e30f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y << ", " << c.position.z);
        const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(item("i", "A", c.position));
        EXPECT_EQ(made.has_valid_position(), c.valid);
    }
}

// Numbers that were not sent read as -1, but the possession and pass option flags read as true
// when absent.
TEST(TrackedItem, ValuesComeFromTheNewestEntryAndAreMinusOneWhenUnknown) {
    auto absent = item("i", "A", {3, 4, 5});
    const TrackedItem defaults = TrackingDataFrame::makeTrackedItemFromSensorItem(absent);
    EXPECT_EQ(defaults.heartbeat(), -1);
    EXPECT_EQ(defaults.speed(), -1.0f);
    EXPECT_EQ(defaults.distance(), -1);
    EXPECT_EQ(defaults.teamnr(), -1);
    EXPECT_EQ(defaults.playerrole(), -1);
    EXPECT_EQ(defaults.fatigue_index(), -1);
    EXPECT_TRUE(defaults.has_possession());
    EXPECT_TRUE(defaults.is_pass_option());

    auto present = absent;
    sensor_item_framedata_t now = present.history[0];
    // Fractions are cut towards zero, not rounded or floored: 71.9 becomes 71 and -120.99 becomes
    // -120, where flooring would give -121.
    now.heartbeat = 71.9f;
    now.speed = 4.5f;
    now.distance = -120.99f;
    now.fatigue_index = 7;
    now.has_possession = false;
    now.is_pass_option = false;
    present.metadata.teamnr = 3;
    present.metadata.player_role = 2;
    // The older entry carries a heartbeat of 99 that must not show up; it may only add its
    // position to the history.
    sensor_item_framedata_t earlier;
    earlier.position = {1, 1, 0};
    earlier.heartbeat = 99;
    // The newest entry stands first. Swapping the two would change the position and all the
    // per-frame values checked below.
    present.history = {now, earlier};
    const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(present);
    EXPECT_EQ(made.position(), glm::vec3(3, 4, 5));
    EXPECT_EQ(made.history(), (std::vector<glm::vec3>{{3, 4, 5}, {1, 1, 0}}));
    EXPECT_EQ(made.heartbeat(), 71);
    EXPECT_EQ(made.speed(), 4.5f);
    EXPECT_EQ(made.distance(), -120);
    EXPECT_EQ(made.fatigue_index(), 7);
    EXPECT_FALSE(made.has_possession());
    EXPECT_FALSE(made.is_pass_option());
    EXPECT_EQ(made.teamnr(), 3);
    EXPECT_EQ(made.playerrole(), 2);
}

// Converting a float outside the range of int is undefined behaviour in C++, so the range has to
// be tested before the cast. 3e9 is beyond 2147483647 and gives -1, as do NaN and both infinities.
TEST(TrackedItem, ValuesNoIntegerHoldsAreUnknown) {
    for (float value : {nan, inf, -inf, 3e9f, -3e9f}) {
        SCOPED_TRACE(value);
        auto sensor_item = item("i", "A");
        sensor_item_framedata_t now = sensor_item.history[0];
        now.heartbeat = value;
        now.distance = value;
        sensor_item.history = {now};
        const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
        EXPECT_EQ(made.heartbeat(), -1);
        EXPECT_EQ(made.distance(), -1);
    }
    auto edge = item("i", "A");
    sensor_item_framedata_t edge_now = edge.history[0];
    // This is exactly -2^31, which a float represents exactly and an int can still hold, so the
    // lower limit itself has to be accepted.
    edge_now.heartbeat = -2147483648.0f;
    edge.history = {edge_now};
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal
    // before the minus sign is applied.
    EXPECT_EQ(TrackingDataFrame::makeTrackedItemFromSensorItem(edge).heartbeat(), -2147483647 - 1);
}

// With an empty history there is no newest entry to read, so the position given to item() is gone
// and each value falls back to its default.
TEST(TrackedItem, ItemWithoutHistoryKnowsNothing) {
    auto sensor_item = item("i", "Anna", {5, 5, 0});
    sensor_item.history = {};
    const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    EXPECT_FALSE(made.has_valid_position());
    EXPECT_TRUE(made.history().empty());
    EXPECT_EQ(made.heartbeat(), -1);
    EXPECT_TRUE(made.has_possession());
}

// The tolerance absorbs float rounding in the division by 255 but is far below one colour step of
// about 0.0039, so a channel that is off by one still fails.
void expect_color(glm::vec3 actual, glm::vec3 expected) {
    EXPECT_NEAR(actual.r, expected.r, 1e-5f);
    EXPECT_NEAR(actual.g, expected.g, 1e-5f);
    EXPECT_NEAR(actual.b, expected.b, 1e-5f);
}

// The two refusals differ by shape. A text of six characters that begins with '#' leaves only five
// digits and gets the first reason; the other wrong lengths here get the second. Contents never
// cause a refusal: "G0F-80" splits into "G0", "F-" and "80", read as 0, 15 and 128, and "##00800"
// loses one '#' and reads as "#0", "08" and "00".
TEST(TrackingDataFrame, HexColourTextsGiveChannelsOrTheirReason) {
    const glm::vec3 orange{1, 128 / 255.0f, 0};
    const struct {
        std::string text;
        glm::vec3 color;
        std::string reason;
    } cases[] = {
        {"#FF8000", orange, ""},
        {"FF8000", orange, ""},
        {"#ff8000", orange, ""},
        {"#FF800", {}, "Hex color code must be 6 characters long"},
        {"##8000", {}, "Hex color code must be 6 characters long"},
        {"FF80001", {}, "Invalid hex color format"},
        {"#FF80001", {}, "Invalid hex color format"},
        {"FF800", {}, "Invalid hex color format"},
        {"", {}, "Invalid hex color format"},
        // A pair is read as far as it is hexadecimal.
        {"G0F-80", {0, 15 / 255.0f, 128 / 255.0f}, ""},
        {"##00800", {0, 8 / 255.0f, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.reason.empty()) {
            expect_color(TrackingDataFrame::get_color_for_hex(c.text), c.color);
            continue;
        }
        // Reaching ADD_FAILURE means that the text was accepted although the row expects a
        // refusal.
        try {
            TrackingDataFrame::get_color_for_hex(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.reason);
        }
    }
}

// From team 7 the same six colours repeat: team 20 is (20 - 7) % 6 = 1 step past red, which is
// yellow. The first seven teams do not follow that cycle.
TEST(TrackingDataFrame, TeamColoursRepeatFromTeamSevenAndAreWhiteOutsideTheTable) {
    const glm::vec3 white{1, 1, 1}, red{1, 0, 0}, blue{0, 0, 1}, cyan{0, 1, 1}, yellow{1, 1, 0},
        green{0, 1, 0}, magenta{1, 0, 1};
    const std::vector<glm::vec3> table{red,     blue, red,    blue,    cyan, yellow, green,   red,  yellow,
                                       magenta, blue, cyan,   green,   red,  yellow, magenta, blue, cyan,
                                       green,   red,  yellow, magenta, blue, cyan,   green};
    for (int team = 0; team < 25; ++team)
        EXPECT_EQ(TrackingDataFrame::get_color_for_team(team), table[team]) << team;
    // The extreme int values are included so that a team number is checked at both ends before it
    // is used as an index.
    for (int team : {-1, -2147483647 - 1, 25, 26, 2147483647})
        EXPECT_EQ(TrackingDataFrame::get_color_for_team(team), white) << team;
}

// Each of the two colours is settled separately: a readable text wins, even for a ball; otherwise
// a ball is white and anyone else takes the team colour. Team 0 with only a primary text therefore
// gives green and red, and a ball with only a secondary text gives white and blue.
TEST(TrackedItem, ColoursComeFromTextsElseTheTeamAndBallsAreWhite) {
    const glm::vec3 white{1, 1, 1}, red{1, 0, 0}, blue{0, 0, 1}, green{0, 1, 0};
    const struct {
        std::string label;
        std::optional<int> team;
        std::optional<std::string> primary, secondary;
        glm::vec3 primary_color, secondary_color;
    } cases[] = {
        {"Ball", 2, std::nullopt, std::nullopt, white, white},
        {"Anna", -1, std::nullopt, std::nullopt, white, white},
        {"Anna", std::nullopt, std::nullopt, std::nullopt, white, white},
        {"Anna", 6, std::nullopt, std::nullopt, green, green},
        {"Anna", 25, std::nullopt, std::nullopt, white, white},
        {"Anna", 0, "#00FF00", std::nullopt, green, red},
        {"Ball", 0, std::nullopt, "0000ff", white, blue},
        // A refused text stands back for the team colour.
        {"Anna", 1, "#FF800", "red", blue, blue},
        {"Ball", 1, "#FF800", "", white, white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.primary.value_or("-") + " " + c.secondary.value_or("-"));
        auto sensor_item = item("i", c.label);
        sensor_item.metadata.teamnr = c.team;
        sensor_item.metadata.primary_color = c.primary;
        sensor_item.metadata.secondary_color = c.secondary;
        const TrackedItem made = TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
        EXPECT_EQ(made.primary_color(), c.primary_color);
        EXPECT_EQ(made.secondary_color(), c.secondary_color);
    }
}

// The same refused text appears in both colour fields and in repeated calls, yet may be logged
// once only, so the record of seen texts outlasts a single call. The texts are used by no other
// test here, as an earlier use would already have spent their one log line.
TEST(TrackedItem, RefusedColourTextIsLoggedOncePerText) {
    auto sensor_item = item("i", "Anna");
    sensor_item.metadata.primary_color = "logged-once-a";
    sensor_item.metadata.secondary_color = "logged-once-a";
    testing::internal::CaptureStderr();
    TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    sensor_item.metadata.primary_color = "logged-once-b";
    TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    // A line break in the text cannot start a log line of its own.
    sensor_item.metadata.primary_color = "logged\n2026-01-01T00:00:00.000+0: forged";
    TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    const std::string log = testing::internal::GetCapturedStderr();
    // Counts occurrences, restarting one character after each hit.
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("'logged-once-a'"), 1u) << log;
    EXPECT_EQ(count("'logged-once-b'"), 1u) << log;
    EXPECT_NE(log.find("Invalid hex color format"), std::string::npos) << log;
    // The doubled backslash matches a backslash and an 'n' in the log, so the break must have been
    // written in escaped form; the next check makes sure that no real line break precedes the
    // time.
    EXPECT_EQ(count("'logged\\n2026-01-01T00:00:00.000+0: forged'"), 1u) << log;
    EXPECT_EQ(count("\n2026-01-01T00:00:00.000+0"), 0u) << log;
}

// Zoom follows from the kind: joystick and autoptz streams have it, sensor streams do not. The
// other fields pass through unchanged, and a description without a view gives an empty view ID.
TEST(Track, TakesTheDescriptionAndKnowsItsKind) {
    const struct {
        stream_t::kind_t kind;
        bool joystick, autoptz, sensor, zoom;
    } cases[] = {
        {stream_t::kind_t::joystick, true, false, false, true},
        {stream_t::kind_t::autoptz, false, true, false, true},
        {stream_t::kind_t::sensor, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        stream_t description = stream("cam", "Camera", false);
        description.id = uuid_t("0f6b5b1e-8e3a-4c1f-9d2b-7a6c5e4d3b2a");
        description.kind = c.kind;
        description.has_ball = true;
        description.offset_seconds = -1.5f;
        const Track track(description);
        EXPECT_EQ(track.kind(), static_cast<std::int32_t>(c.kind));
        EXPECT_EQ(track.is_joystick(), c.joystick);
        EXPECT_EQ(track.is_autoptz(), c.autoptz);
        EXPECT_EQ(track.is_sensor(), c.sensor);
        EXPECT_EQ(track.has_zoom(), c.zoom);
        EXPECT_EQ(track.ID(), "0f6b5b1e-8e3a-4c1f-9d2b-7a6c5e4d3b2a");
        EXPECT_EQ(track.name(), "cam");
        EXPECT_EQ(track.friendly_name(), "Camera");
        EXPECT_TRUE(track.has_ball());
        EXPECT_FALSE(track.has_players());
        EXPECT_EQ(track.offset_seconds(), -1.5f);
        EXPECT_EQ(track.viewID(), "");
        EXPECT_EQ(track.schema().kind, c.kind);
    }
    stream_t of_view = stream("cam", "");
    of_view.view_id = uuid_t("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(Track(of_view).viewID(), "11111111-2222-3333-4444-555555555555");
}

} // namespace
