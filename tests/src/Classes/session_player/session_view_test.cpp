// The session player's view switch and transport, over a fake player view and clocks whose video
// players are scripted.

#include "Classes/SessionPlayer.hpp"

#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/scratch_dir.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvane::schemas::local_recording_t;
using korvane::schemas::recording_t;
using korvane::schemas::uuid_t;
using korvane::test::loopback_server;
using korvane::test::player_clocks_t;
using korvane::test::player_views_t;
using korvane::test::seeks;

using camera_t = korvane::schemas::view_t::camera_t;

// Drives the player through view switches, seeks, scrubbing, rate changes and refreshes, and reads
// the outcome from a fake view and from scripted clocks. A view switch hands the data sources and
// a start time to the clock factory, which records them in clocks.made, while the fake view logs
// its steps as text events and preparations. The tests select a view before they use the clock,
// since the switch creates it. They then move the clock's time directly to stand for playback, and
// compare the player's state with the seeks the clock received.
camera_t camera(std::optional<std::uint64_t> width, std::optional<std::uint64_t> height) {
    camera_t c;
    c.name = "camera";
    c.width = width;
    c.height = height;
    return c;
}

recording_t::view_t view(const std::string& id_end, const std::string& name, std::vector<std::string> streams,
                         std::vector<camera_t> cameras) {
    recording_t::view_t v;
    // The two digits complete the id, so "02" gives the id ending in 000000000102. The tracking
    // stream test at the end names the view "single" by that id.
    v.id = uuid_t("6f1c2a3e-0000-4000-8000-0000000001" + id_end);
    v.name = name;
    v.streams = std::move(streams);
    v.cameras = std::move(cameras);
    return v;
}

// The fixture recording with cam0 3 s and cam1 1 s late, 100 s long, and these views: two
// panoramas, single cameras stating 1440 x 1080, a height of 0, no size, a width only; and views
// the data source cannot play: a stream the manifest lacks, a preview stream it lacks, a stream
// that states no picture size.
local_recording_t manifest(bool live = false) {
    // Index numbers in the tests point into the list of views below, so a new view belongs at the
    // end. The offsets show which streams a view uses: with both cameras the largest offset is 3
    // s, with cam1 alone it is 1 s.
    auto m = korvane::test::fixture_manifest();
    m.is_live = live;
    m.duration_seconds = 100;
    m.video_streams.at(0).offset_seconds = 3.0f;
    m.video_streams.at(1).offset_seconds = 1.0f;
    // Copied after the offsets are set, so this stream is also 1 s late and differs from cam1 only
    // in its name and its missing width.
    auto unsized = m.video_streams.at(1);
    unsized.name = "unsized";
    unsized.width.reset();
    m.video_streams.push_back(unsized);
    m.views = {view("00", "pano A", {"cam0", "cam1"}, {camera(1280, 720), camera(1280, 720)}),
               view("01", "pano B", {"cam0", "cam1"}, {camera(1280, 720), camera(1280, 720)}),
               view("02", "single", {"cam1"}, {camera(1440, 1080)}),
               view("03", "zero height", {"cam1"}, {camera(1440, 0)}),
               view("04", "no size", {"cam1"}, {camera(std::nullopt, std::nullopt)}),
               view("05", "width only", {"cam1"}, {camera(1080, std::nullopt)}),
               view("06", "no cameras", {"cam1"}, {}),
               view("07", "missing stream", {"cam9"}, {camera(1440, 1080)}),
               view("08", "missing preview", {"cam1"}, {camera(1440, 1080)}),
               view("09", "unsized stream", {"unsized"}, {camera(1440, 1080)})};
    m.views.at(8).preview_stream = "cam9";
    return m;
}

class SessionViews : public ::testing::Test {
protected:
    std::unique_ptr<SessionPlayer> make(local_recording_t recording = manifest(),
                                        std::shared_ptr<QSettings> settings = nullptr) {
        // The clock factory comes from the fixture, so every clock this player creates shows up in
        // clocks.made and the newest one is clocks.last().
        return std::make_unique<SessionPlayer>(views.config(std::move(settings), clocks.factory()), QRectF(),
                                               std::move(recording), std::nullopt,
                                               SessionPlayer::subscription_factory_t());
    }
    // Inside the tests this member hides the free function view() that builds a manifest view, so
    // view() there means the fake player view made last.
    korvane::test::fake_player_view_t& view() { return views.last(); }

    player_views_t views;
    player_clocks_t clocks;
};

// Without an autoplay time the start is half a second past the largest offset: 3 + 0.5 = 3.5. A
// given time is raised to the largest offset if it is earlier, so 1 becomes 3, and is taken as it
// is if it is later, so 7 stays 7.
TEST_F(SessionViews, TheFirstViewStartsPlayingAfterTheOffsetOrAtTheLaterAutoplayTimeOnce) {
    struct case_t {
        std::optional<float> autoplay;
        float start;
    };
    // An infinite time names no time of the recording: it asks for nothing.
    for (const auto& c :
         std::vector<case_t>{{std::nullopt, 3.5f}, {1.0f, 3.0f}, {7.0f, 7.0f}, {INFINITY, 3.5f}}) {
        const std::string label = c.autoplay ? std::to_string(*c.autoplay) : "none";
        korvane::schemas::site_t site{uuid_t("6d1a3c4e-0000-4000-8000-00000000000a"), "A", std::nullopt,
                                      "http://127.0.0.1:1", "http://127.0.0.1:1"};
        korvane::io_context_runner_t runner{1, true};
        korvane::sites_monitor_t monitor({site}, runner.io_context());
        // The list of clocks is shared by all the rounds of this loop. Emptying it makes the size
        // check below count this round's clocks alone.
        clocks.made->clear();
        auto player = std::make_unique<SessionPlayer>(
            views.config(nullptr, clocks.factory()), QRectF(), monitor, QString::fromStdString(site.id),
            Recording::recordingWithSchema(manifest()), c.autoplay.value_or(-1.0f), std::nullopt);
        testing::internal::CaptureStderr();
        player->setViewIndex(0, false, false);
        const auto log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(clocks.made->size(), 1u) << label;
        const auto& sources = clocks.made->back().sources;
        EXPECT_EQ(sources.max_offset, 3.0f) << label;
        EXPECT_FLOAT_EQ(sources.time, c.start) << label;
        EXPECT_EQ(sources.duration, 100.0f) << label;
        EXPECT_EQ(sources.video_providers.size(), 2u) << label;
        EXPECT_TRUE(player->is_playing()) << label;
        EXPECT_TRUE(clocks.last().playing) << label;
        EXPECT_EQ(player->get_rate(), 1.0f) << label;
        EXPECT_NE(log.find("starting view at time"), std::string::npos) << label;
        EXPECT_NE(log.find("creating replayer"), std::string::npos) << label;
        EXPECT_NE(log.find(": play\n"), std::string::npos) << label;

        // The next view starts where the clock is; the autoplay time is spent.
        clocks.last().set_time(korvane::time_point_t(9 * 90000));
        player->setViewIndex(1, false, false);
        EXPECT_FLOAT_EQ(clocks.made->back().sources.time, 9.0f) << label;
        player.reset();
    }
}

TEST_F(SessionViews, ALiveSessionsFirstViewGoesLive) {
    // With 60 s available the live edge is at 55 s: the player stays 5 s behind the newest
    // material. Both the position and the last seek must show it.
    clocks.available = 60;
    auto player = make(manifest(true));
    testing::internal::CaptureStderr();
    player->setViewIndex(2, false, false);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("go live"), std::string::npos) << log;
    EXPECT_TRUE(player->is_stay_live());
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(player->get_rate(), 1.0f);
    EXPECT_EQ(player->position(), 55.0f);
    ASSERT_FALSE(seeks(clocks.last()).empty());
    EXPECT_FLOAT_EQ(seeks(clocks.last()).back().seconds, 55.0f);
}

TEST_F(SessionViews, ALaterSwitchKeepsTimePauseRateAndAudioStream) {
    auto player = make();
    player->setViewIndex(0, false, false);
    player->pause();
    player->set_rate(0.5f);
    player->startAudioStream("audio");
    // 4 * 90000 + 45000 = 405000 ticks, which is 4.5 s. The half second makes sure the time is
    // carried over without being rounded to whole seconds.
    clocks.last().set_time(korvane::time_point_t(4 * 90000 + 45000));
    player->setViewIndex(2, true, false);
    ASSERT_EQ(clocks.made->size(), 2u);
    EXPECT_FLOAT_EQ(clocks.made->back().sources.time, 4.5f);
    // The offset belongs to the new view: cam1 alone is 1 s late, while the panorama before it had
    // 3 s because of cam0.
    EXPECT_EQ(clocks.made->back().sources.max_offset, 1.0f);
    EXPECT_FALSE(player->is_playing());
    EXPECT_FALSE(clocks.last().playing);
    EXPECT_EQ(player->get_rate(), 0.5f);
    EXPECT_EQ(player->playingAudioStream(), std::optional<std::string>("audio"));
    // The preview stream stands in for the view's cameras.
    EXPECT_EQ(clocks.made->back().sources.video_providers.size(), 1u);
}

TEST_F(SessionViews, OnlyPanoramaToPanoramaKeepsTheDrawnShapes) {
    auto player = make();
    // Four switches: nothing to panorama, panorama to panorama, panorama to single, single to
    // panorama. Only the second has a panorama on both sides, so only the second entry is true.
    for (std::size_t index : {0, 1, 2, 0})
        player->setViewIndex(index, false, false);
    std::vector<bool> kept;
    for (const auto& p : view().preparations())
        kept.push_back(p.keep_shapes);
    EXPECT_EQ(kept, (std::vector<bool>{false, true, false, false}));
}

TEST_F(SessionViews, TheAspectRatioFollowsTheFirstCameraOrDefaultsToSixteenToNine) {
    struct case_t {
        std::size_t index;
        const char* aspect;
    };
    // 1440 / 1080 = 1.3333 is the plain case. A height of 0 must not be divided by and gives 16:9,
    // as do a camera without a size and a view without cameras. A width alone of 1080 gives 1.0,
    // as a height of 1080 would.
    const std::vector<case_t> cases{{0, "aspect 1.7778"}, {2, "aspect 1.3333"}, {3, "aspect 1.7778"},
                                    {4, "aspect 1.7778"}, {5, "aspect 1.0000"}, {6, "aspect 1.7778"}};
    auto player = make();
    for (const auto& c : cases) {
        // Dropping the earlier events makes the aspect ratio the first event of this switch, which
        // is where the check below looks for it.
        view().clear();
        player->setViewIndex(c.index, false, false);
        ASSERT_FALSE(view().events().empty()) << c.index;
        EXPECT_EQ(view().events().front(), c.aspect) << c.index;
    }
}

TEST_F(SessionViews, ASwitchRunsItsStepsInOrderBetweenSuspendAndResume) {
    auto player = make();
    // The server and the drag mode are set before the switch so that the switch has something to
    // hand on. The events these two calls cause are cleared, so "connect" and "drag mode 1" in the
    // list below come from the switch itself.
    player->connect(loopback_server(1, false));
    view().setDragMode(1);
    view().clear();
    QSignalSpy before(player.get(), &SessionPlayer::selectedViewStateAboutToChange);
    QSignalSpy after(player.get(), &SessionPlayer::selectedViewStateChanged);
    player->setViewIndex(2, false, false);
    // The whole list is compared, so an added, missing or moved step fails. The aspect ratio comes
    // before "suspend"; the preparation, the overview, the server and the drag mode lie between
    // "suspend" and "resume", so the view does not run half prepared.
    EXPECT_EQ(view().events(),
              (std::vector<std::string>{"aspect 1.3333", "suspend", "prepare single", "overview",
                                        "connect " + loopback_server(1, false).to_string(), "drag mode 1",
                                        "resume"}));
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(after.count(), 1);
}

TEST_F(SessionViews, ARefusedViewChangesNothing) {
    struct case_t {
        const char* name;
        std::size_t index;
        bool use_preview;
        bool out_of_range;
    };
    // The manifest has ten views, 0 to 9, so 10 is the first index past the end. View 8 is refused
    // only because the preview is asked for; its own stream cam1 exists.
    const std::vector<case_t> cases{{"index past the end", 10, false, true},
                                    {"stream the manifest lacks", 7, false, false},
                                    {"preview stream the manifest lacks", 8, true, false},
                                    {"stream without a picture size", 9, false, false}};
    auto player = make();
    // A good view comes first, so there is a playing clock, an audio stream and a current view
    // that a refused switch could damage.
    player->setViewIndex(2, false, false);
    player->startAudioStream("audio");
    for (const auto& c : cases) {
        view().clear();
        if (c.out_of_range) {
            // The two exception types are unrelated: std::out_of_range is a logic error and not a
            // std::runtime_error, so neither check can pass with the other's exception.
            EXPECT_THROW(player->setViewIndex(c.index, c.use_preview, false), std::out_of_range) << c.name;
        } else {
            EXPECT_THROW(player->setViewIndex(c.index, c.use_preview, false), std::runtime_error) << c.name;
        }
        EXPECT_TRUE(view().events().empty()) << c.name;
        // Still the one clock of the first view: the refusal has to come before a new clock is
        // made and before the view is told anything.
        EXPECT_EQ(clocks.made->size(), 1u) << c.name;
        // The clock is still there, playing.
        EXPECT_EQ(player->getDuration(), 100.0f) << c.name;
        EXPECT_TRUE(player->is_playing()) << c.name;
        EXPECT_TRUE(clocks.last().playing) << c.name;
        EXPECT_EQ(player->playingAudioStream(), std::optional<std::string>("audio")) << c.name;
        EXPECT_EQ(view().getCurrentView()->name, "single") << c.name;
    }
}

TEST_F(SessionViews, TheFirstViewSetsTheLoadingStateByTheConnection) {
    struct case_t {
        const char* name;
        // Three states in one value: true connects to a remote server, false to a local one, and
        // empty skips the call to connect.
        std::optional<bool> remote; // no server when empty
        bool manifest_first;
        std::vector<qint64> states;
    };
    const std::vector<case_t> cases{
        {"remote, manifest first",
         true,
         true,
         {SessionPlayer::manifest_received, SessionPlayer::waiting_for_video}},
        {"remote, view first", true, false, {SessionPlayer::waiting_for_video}},
        {"local", false, true, {SessionPlayer::ready}},
        {"no server", std::nullopt, false, {SessionPlayer::ready}},
    };
    for (const auto& c : cases) {
        auto player = make();
        std::vector<qint64> states;
        // Records the state at each change signal, in order. Comparing the whole sequence at the
        // end also catches a change caused by the second view, which must add nothing.
        QObject::connect(player.get(), &SessionPlayer::loading_stateChanged,
                         [&] { states.push_back(player->loading_state()); });
        if (c.remote)
            player->connect(loopback_server(1, *c.remote));
        // The manifest only adds a state of its own on a remote connection, and only if it arrives
        // before the view. With a local server the sequence is just "ready", although the manifest
        // came first there too.
        if (c.manifest_first)
            player->updateManifest(manifest());
        player->setViewIndex(0, false, false);
        // A later view change leaves it.
        player->setViewIndex(1, false, false);
        EXPECT_EQ(states, c.states) << c.name;
    }
}

TEST_F(SessionViews, TheRugbyFieldIsForTheSiteTheSettingNames) {
    korvane::test::scratch_dir_t dir;
    const std::string site_id = "6d1a3c4e-0000-4000-8000-00000000000a";
    struct case_t {
        std::optional<std::string> setting;
        korvane::field_type_t field;
    };
    const std::vector<case_t> cases{{site_id, korvane::field_type_t::rugby},
                                    {"6d1a3c4e-0000-4000-8000-00000000000b", korvane::field_type_t::soccer},
                                    {std::nullopt, korvane::field_type_t::soccer}};
    korvane::io_context_runner_t runner{1, true};
    korvane::sites_monitor_t monitor(
        {{uuid_t(site_id), "A", std::nullopt, "http://127.0.0.1:1", "http://127.0.0.1:1"}},
        runner.io_context());
    for (const auto& c : cases) {
        auto settings = std::make_shared<QSettings>(
            QString::fromStdString((dir.path() / "settings.ini").string()), QSettings::IniFormat);
        // All cases share one settings file in the scratch folder. Without this the site id of the
        // case before would still be there, and the case without a setting would read it.
        settings->clear();
        if (c.setting)
            settings->setValue("rugby_site_id", QString::fromStdString(*c.setting));
        auto player = std::make_unique<SessionPlayer>(
            views.config(settings, clocks.factory()), QRectF(), monitor, QString::fromStdString(site_id),
            Recording::recordingWithSchema(manifest()), -1.0f, std::nullopt);
        player->setViewIndex(0, false, false);
        // The player's site ends in a. The setting that ends in b names another site, so that case
        // gets the soccer field, just like the one with no setting at all.
        EXPECT_EQ(view().preparations().back().field_type, c.field) << c.setting.value_or("none");
    }
}

TEST_F(SessionViews, ScrubbingPausesAndStepsBackWithTheSeekCache) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(2, false, false);
    player->seekTo(20, false);
    // Three steps back move the time by 0.05 s, so a step is 1/60 s: 20 - 3/60 = 19.95. The seek
    // must also ask for the cache, which is checked on the last seek.
    player->scrubBy(-3);
    EXPECT_FALSE(player->is_playing());
    EXPECT_FALSE(clocks.last().playing);
    EXPECT_FLOAT_EQ(player->position(), 19.95f);
    ASSERT_FALSE(seeks(clocks.last()).empty());
    EXPECT_FLOAT_EQ(seeks(clocks.last()).back().seconds, 19.95f);
    EXPECT_TRUE(seeks(clocks.last()).back().cached);
}

TEST_F(SessionViews, StayLiveFollowsSeeksPausesRatesAndFallingBehind) {
    clocks.available = 60; // the live edge is at 55 s
    auto player = make(manifest(true));
    player->setViewIndex(2, false, false);
    ASSERT_TRUE(player->is_stay_live());

    // A seek decides anew whether the player follows the live edge: 54.9 is short of the edge at
    // 55 and stops the following, 55.0 reaches it and starts it again.
    player->seekTo(54.9f, false);
    EXPECT_FALSE(player->is_stay_live());
    player->seekTo(55.0f, false);
    EXPECT_TRUE(player->is_stay_live());

    struct case_t {
        float behind;
        bool jumps;
    };
    // The player may lag a little before it jumps: 1.5 s behind the edge is left alone, 2.5 s is
    // caught up with a seek. Either way it goes on following.
    for (const auto& c : std::vector<case_t>{{2.5f, true}, {1.5f, false}}) {
        player->goLive();
        clocks.last().set_time(korvane::time_point_t(static_cast<long long>((55.0f - c.behind) * 90000)));
        // Counted after goLive, which may seek itself, so that only a seek by stayLiveIfNeeded can
        // raise the number.
        const auto before = seeks(clocks.last()).size();
        player->stayLiveIfNeeded();
        EXPECT_EQ(seeks(clocks.last()).size() > before, c.jumps) << c.behind;
        EXPECT_TRUE(player->is_stay_live()) << c.behind;
    }

    player->pause();
    EXPECT_FALSE(player->is_stay_live());
    player->goLive();
    player->set_rate(0.5f);
    EXPECT_FALSE(player->is_stay_live());
}

TEST_F(SessionViews, SeeksToNoNumberAndRatesThatAreNotFiniteChangeNothing) {
    clocks.available = 60;
    auto player = make(manifest(true));
    player->setViewIndex(2, false, false);
    // Leaves the live edge, so the checks below can tell whether a seek to no number puts the
    // player back on it or moves it away from 20.
    player->seekTo(20, false);
    const auto before = seeks(clocks.last()).size();
    EXPECT_NO_THROW(player->seekTo(std::nanf(""), true));
    EXPECT_NO_THROW(player->scrubBy(0));
    EXPECT_EQ(player->position(), 20.0f);
    EXPECT_FALSE(player->is_stay_live());
    // The scrub's own seek, to where the player was.
    ASSERT_EQ(seeks(clocks.last()).size(), before + 1);
    EXPECT_EQ(seeks(clocks.last()).back().seconds, 20.0f);

    // Following again matters here: a rate that is not finite must neither reach the clock nor
    // count as a slow rate, which would end the following.
    player->goLive();
    for (const float rate : {std::nanf(""), INFINITY, -INFINITY}) {
        player->set_rate(rate);
        EXPECT_EQ(player->get_rate(), 1.0f) << rate;
        EXPECT_TRUE(player->is_stay_live()) << rate;
    }
}

TEST_F(SessionViews, TheSameRateChangesNothingAndPlayResumesFollowing) {
    clocks.available = 60;
    auto player = make(manifest(true));
    player->setViewIndex(2, false, false);
    player->startAudioStream("audio");
    ASSERT_TRUE(player->is_stay_live());
    // A slow rate set behind the player's back: asking for it again must not leave the live edge.
    clocks.last().rate = 0.5f;
    player->set_rate(0.5f);
    EXPECT_TRUE(player->is_stay_live());
    // This differs from the clock's 0.5, so it takes effect, and being slower than normal it stops
    // following the live edge. The audio stream goes on all the same.
    player->set_rate(0.25f);
    EXPECT_FALSE(player->is_stay_live());
    EXPECT_EQ(player->get_rate(), 0.25f);
    EXPECT_EQ(player->playingAudioStream(), std::optional<std::string>("audio"));

    // Set by hand so that the next play has something to undo: play clears the mark and
    // auto-follow takes over again.
    view().options().autoFollowOverruled = true;
    player->pause();
    player->play();
    EXPECT_FALSE(view().options().autoFollowOverruled);
    EXPECT_EQ(player->getDuration(), 100.0f);
    EXPECT_EQ(player->viewTimeOffset(), 1.0f);
}

} // namespace

namespace {

TEST_F(SessionViews, ARefreshUpdatesTheBufferFiguresAtMostEveryTenthAndKeepsTheLiveEdge) {
    clocks.available = 60;
    auto player = make(manifest(true));
    player->setViewIndex(2, false, false);
    QSignalSpy available(player.get(), &SessionPlayer::availableRecordingTimeChanged);
    // The first argument is the time of the refresh. This first call fills in the available time,
    // 60 s, and announces it once.
    player->prepareRendering(1.0, 0.016);
    EXPECT_EQ(player->availableRecordingTime(), 60.0f);
    EXPECT_EQ(available.count(), 1);

    // 50 s is 5 s behind the live edge at 55 s. The next refresh comes only 0.05 after the one
    // before, and still has to make exactly one seek back to the edge.
    clocks.last().set_time(korvane::time_point_t(50 * 90000));
    const auto before = seeks(clocks.last()).size();
    player->prepareRendering(1.05, 0.016);
    EXPECT_EQ(seeks(clocks.last()).size(), before + 1);
    EXPECT_FLOAT_EQ(seeks(clocks.last()).back().seconds, 55.0f);
}

} // namespace

namespace {

TEST_F(SessionViews, ATrackingStreamOfTheShownViewJoinsItsClock) {
    auto player = make();
    player->setViewIndex(2, false, false);
    struct case_t {
        const char* name;
        std::optional<std::string> view_id;
        std::size_t streams;
    };
    // The recording is kept across the cases and gains one stream in each, so the expected counts
    // are running totals: the stream of another view is left out (0), one without a view joins
    // (1), and one for the shown view joins it (2).
    auto recording = manifest();
    const std::vector<case_t> cases{{"another view", "6f1c2a3e-0000-4000-8000-0000000001ff", 0},
                                    {"no view", std::nullopt, 1},
                                    {"the shown view", "6f1c2a3e-0000-4000-8000-000000000102", 2}};
    for (const auto& c : cases) {
        korvane::schemas::recording_t::tracking_stream_t stream;
        // The number of streams so far becomes the last digit, which gives each added stream its
        // own id. The rest of the text leaves room for just that one digit.
        stream.id =
            uuid_t("6f1c2a3e-0000-4000-8000-0000000000e" + std::to_string(recording.tracking_streams.size()));
        stream.name = c.name;
        stream.kind = korvane::schemas::recording_t::tracking_stream_t::kind_t::sensor;
        if (c.view_id)
            stream.view_id = uuid_t(*c.view_id);
        recording.tracking_streams.push_back(stream);
        testing::internal::CaptureStderr();
        player->updateManifest(recording);
        testing::internal::GetCapturedStderr();
        const auto frame = clocks.made->back().clock->frameAfterTime(0);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->tracking.second.size(), c.streams) << c.name;
    }
}

} // namespace
