// The session player's choice of the followed tracking stream and of the items the view follows,
// and the tracking streams' offsets.

#include "Classes/SessionPlayer.hpp"

#include "networking/recording/recording_data_source.hpp"
#include "src/Classes/session_fixture.hpp"
#include "src/Classes/tracking_samples.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using korvane::schemas::sensor_item_with_history_t;
using stream_t = korvane::schemas::recording_t::tracking_stream_t;
using kind_t = stream_t::kind_t;

using bridge_test::ids;
using bridge_test::item;

// Checks which items the view follows as the selected stream, its kind and the follow set change,
// and how a stream's offset is kept. Selecting a track through the player sets the follow flags
// and empties the follow set; a frame handed over afterwards is read together with those flags and
// that set to give the valid items. The tests of following therefore select first, fill the set
// next and hand over the frame last. The name "followed" ties the manifest's stream, the tracks
// and the frames together.
stream_t stream(std::string name, kind_t kind) {
    auto made = bridge_test::stream(name, name, true, kind);
    made.id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000e1");
    return made;
}

// One stream of that kind, followed, with these items.
std::shared_ptr<TrackingDataFrame> frame(kind_t kind, std::vector<sensor_item_with_history_t> items) {
    // Items and stream descriptions are parallel lists: entry 0 of the first holds the items of
    // stream 0 of the second, so both must get the same number of entries.
    TrackingDataFrame::tracking_t tracking;
    tracking.first = {std::move(items)};
    tracking.second = {stream("followed", kind)};
    auto made = std::make_shared<TrackingDataFrame>(std::move(tracking));
    // The frame carries its own selection, by stream name. It must match the name given to the
    // stream two lines up, as items_of reads the items of the selected track.
    made->setSelectedTracksForFollow("followed", {});
    return made;
}

class SessionTracking : public ::testing::Test {
protected:
    void SetUp() override {
        auto manifest = korvane::test::fixture_manifest();
        // Replaces the fixture's tracking streams with the one the tests select, so that the data
        // source has a segment provider under "followed" for the offset test.
        manifest.tracking_streams = {stream("followed", kind_t::sensor)};
        player = std::make_unique<SessionPlayer>(views.config(), QRectF(), manifest, std::nullopt,
                                                 SessionPlayer::subscription_factory_t());
    }
    CameraViewOptions& options() { return views.last().options(); }
    // Items of a frame, as the dialog would hand them over.
    static std::vector<TrackedItem> items_of(const std::shared_ptr<TrackingDataFrame>& f) {
        return f->itemsInSelectedTrackForFollow();
    }

    korvane::test::player_views_t views;
    std::unique_ptr<SessionPlayer> player;
};

TEST_F(SessionTracking, TheFollowedItemsDependOnTheStreamsKind) {
    // Given out of label order on purpose. Sorted by label they are Anna (a), Bert (b), Carl (c),
    // so the first is a and the second is b, while by position they would be c and a.
    const std::vector<sensor_item_with_history_t> three{item("c", "Carl"), item("a", "Anna"),
                                                        item("b", "Bert")};
    struct case_t {
        const char* name;
        kind_t kind;
        std::vector<sensor_item_with_history_t> items;
        std::vector<std::string> followed;
    };
    const std::vector<case_t> cases{
        {"joystick: the first by label", kind_t::joystick, three, {"a"}},
        {"auto-PTZ: the second", kind_t::autoptz, three, {"b"}},
        {"auto-PTZ with one item: none", kind_t::autoptz, {item("a", "Anna")}, {}},
        {"sensor without pan-tilt and follow set: none", kind_t::sensor, three, {}},
    };
    // The selected track says sensor in all four cases. The results still differ for the same
    // three items, so the kind that decides is the one in the frame.
    const Track track(stream("followed", kind_t::sensor));
    player->selectTrackForFollow(track, false, false);
    for (const auto& c : cases) {
        player->setCurrentTrackingDataFrame(frame(c.kind, c.items));
        EXPECT_EQ(ids(player->getValidItemsToFollow()), c.followed) << c.name;
    }
}

// The field reaches 52.5 to either side in x and 34 in y, borders included: "corner" lies exactly
// on both limits and counts. "long" at x 52.6 and "wide" at y 34.1 are just outside, each on one
// axis. "back" shows that negative limits count too and that a height of 5 does not matter.
TEST_F(SessionTracking, PanTiltFollowingTakesTheItemsOnTheField) {
    const Track track(stream("followed", kind_t::sensor));
    player->selectTrackForFollow(track, true, false);
    player->setCurrentTrackingDataFrame(
        frame(kind_t::sensor, {item("corner", "A", {52.5f, 34.0f, 0}), item("long", "B", {52.6f, 0, 0}),
                               item("wide", "C", {0, 34.1f, 0}), item("back", "D", {-52.5f, -34.0f, 5})}));
    EXPECT_EQ(ids(player->getValidItemsToFollow()), (std::vector<std::string>{"corner", "back"}));
}

TEST_F(SessionTracking, WithoutPanTiltTheFollowSetIsFoundAgainByIdInEachFrame) {
    const Track track(stream("followed", kind_t::sensor));
    player->selectTrackForFollow(track, false, true);
    auto first = frame(kind_t::sensor, {item("p1", "Anna"), item("p2", "Bert"), item("p3", "Carl")});
    // Entries are in the order p1, p2, p3, so chosen[2] is Carl and chosen[1] is Bert. The set
    // below keeps the order in which they are passed: p3, then p2.
    const auto chosen = items_of(first);
    // Bert twice: the follow set keeps one entry per id.
    player->setFollowItems({chosen[2], chosen[1], chosen[1]});
    EXPECT_EQ(ids(player->getFollowItemsAsVector()), (std::vector<std::string>{"p3", "p2"}));

    // The items have moved and changed places, so neither position nor index can find them again,
    // only the id. The result comes in label order, Bert before Carl, not in the order of the set
    // or the frame; p9 was not chosen and stays out.
    player->setCurrentTrackingDataFrame(frame(
        kind_t::sensor, {item("p3", "Carl", {5, 5, 0}), item("p2", "Bert", {6, 6, 0}), item("p9", "Zed")}));
    EXPECT_EQ(ids(player->getValidItemsToFollow()), (std::vector<std::string>{"p2", "p3"}));

    player->unsetFollowItems();
    EXPECT_TRUE(player->getValidItemsToFollow().empty());
}

TEST_F(SessionTracking, SelectingAndDeselectingSetsTheFlagsTheNameAndClearsTheSet) {
    QSignalSpy changed(player.get(), &SessionPlayer::selectedTrackForFollowChanged);
    const Track track(stream("followed", kind_t::joystick));
    player->selectTrackForFollow(track, true, false);
    EXPECT_TRUE(options().autoFollowPanTilt);
    EXPECT_FALSE(options().autoFollowZoom);
    EXPECT_EQ(player->selectedTrackForFollow(), "followed");
    player->setFollowItems(items_of(frame(kind_t::sensor, {item("p1", "Anna")})));

    player->deselectTrackForFollow();
    EXPECT_FALSE(options().autoFollowPanTilt);
    EXPECT_FALSE(options().autoFollowZoom);
    EXPECT_TRUE(player->selectedTrackForFollow().isNull());
    EXPECT_TRUE(player->getFollowItemsAsVector().empty());
    // One signal for the selection and one for the deselection. The count is taken before the
    // selection below, which would add to it.
    EXPECT_EQ(changed.count(), 2);

    // A new selection starts from an empty set.
    player->selectTrackForFollow(Track(stream("followed", kind_t::sensor)), false, false);
    player->setCurrentTrackingDataFrame(frame(kind_t::sensor, {item("p1", "Anna")}));
    EXPECT_TRUE(player->getValidItemsToFollow().empty());
}

TEST_F(SessionTracking, OffsetsAreSetInTicksTruncatedAndReadBackInSeconds) {
    const Track track(stream("followed", kind_t::sensor));
    player->changeOffset(1.5f, track);
    // Offsets are kept in ticks of 1/90000 s: 1.5 * 90000 = 135000.
    EXPECT_EQ(player->getDataSource()->segment_provider("followed").offset().count(), 135000);
    EXPECT_EQ(player->offsetForTrack(track), 1.5f);
    // 1.9 ticks truncate to one.
    player->changeOffset(1.9f / 90000.0f, track);
    EXPECT_EQ(player->getDataSource()->segment_provider("followed").offset().count(), 1);

    // Without a track there is nothing to change, so the one tick set before must still be there.
    // Reading the offset of no track, or of one the data source does not know, gives 0 and does
    // not throw.
    player->changeOffset(2.0f, std::nullopt);
    EXPECT_EQ(player->getDataSource()->segment_provider("followed").offset().count(), 1);
    EXPECT_EQ(player->offsetForTrack(std::nullopt), 0.0f);
    EXPECT_EQ(player->offsetForTrack(Track(stream("unknown", kind_t::sensor))), 0.0f);
}

TEST_F(SessionTracking, PlayerTrackingNeedsAFrameWithPlayerStreams) {
    EXPECT_FALSE(player->hasPlayerTracking());
    // The item list is empty but present, and that is enough: player tracking does not depend on a
    // player being seen in this frame.
    player->setCurrentTrackingDataFrame(frame(kind_t::sensor, {}));
    EXPECT_TRUE(player->hasPlayerTracking());
    TrackingDataFrame::tracking_t without;
    without.first = {std::nullopt};
    auto description = stream("ball only", kind_t::sensor);
    description.has_players = false;
    without.second = {description};
    player->setCurrentTrackingDataFrame(std::make_shared<TrackingDataFrame>(std::move(without)));
    EXPECT_FALSE(player->hasPlayerTracking());
}

} // namespace
