// The session player's creation, connection, manifest updates and main-queue tasks, over a fake
// player view, against the test site server.

#include "Classes/SessionPlayer.hpp"
#include "Classes/SitesMonitor.hpp"

#include "core/networking/sites_support.hpp"
#include "networking/recording/recording_data_source.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/scratch_dir.hpp"

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::server_config_t;
using korvane::schemas::local_recording_t;
using korvane::test::eventually_with_events;
using korvane::test::fixture_manifest;
using korvane::test::fixture_manifest_json;
using korvane::test::loopback_server;
using korvane::test::player_views_t;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using korvane::test::scripted_site_t;
using korvane::test::site_server_t;

// Built from the fixture's id rather than spelled out, so the counts below follow the fixture if
// its recording changes.
const std::string manifest_path = "/api/v2/recordings/" + korvane::test::fixture_recording_id;

// Counts the manifest requests the shared server has noted. The tests compare the result with
// fixed numbers such as 0 or 2, which holds only because the server is reset before each test.
std::size_t manifest_gets(site_server_t& server) {
    return korvane::test::requests_to(server, manifest_path).size();
}

// The server is shared between tests, while the scripted site and the fake views are new for each
// one. Players are locals of the test bodies, so they are gone before the fixture's site and views
// are destroyed.
class SessionConnection : public ::testing::Test {
protected:
    // The server outlives a single test, so requests noted for an earlier one would otherwise
    // enter this one's counts.
    void SetUp() override { server.reset(); }

    // A player following `through`, or none.
    std::unique_ptr<SessionPlayer> make(scripted_site_t* through) {
        // A null `through` becomes a default-constructed factory, which leaves the player nothing
        // to follow: it then has a server only once connect() is called on it. The manifest is
        // always the fixture's, so updateManifest() calls can be told apart by recording id.
        return std::make_unique<SessionPlayer>(
            views.config(), QRectF(0, 0, 640, 360), fixture_manifest(), std::nullopt,
            through ? through->factory() : SessionPlayer::subscription_factory_t());
    }

    // A reference to the shared server, not a copy: resetting it here resets it for every holder.
    site_server_t& server = korvane::test::shared_site_server();
    scripted_site_t site;
    // Keeps the views made through config(). last() is the newest one, so a test with several
    // players must look at a view before making the next player.
    player_views_t views;
};

TEST_F(SessionConnection, StartsUnloadedUnconnectedAndBufferingWithItsView) {
    auto player = make(nullptr);
    EXPECT_EQ(player->loading_state(), SessionPlayer::initial);
    EXPECT_FALSE(player->is_disconnected());
    EXPECT_FALSE(player->is_playing());
    // Buffering holds from the start, before any server is known, while playing and disconnected
    // are both false.
    EXPECT_TRUE(player->is_buffering());
    EXPECT_FALSE(player->usesRemoteUrl());
    EXPECT_FALSE(player->currentServer());
    // An assertion, since last() below needs a view to return. One player makes exactly one view.
    ASSERT_EQ(views.made->size(), 1u);
    auto& view_config = views.last().config;
    // Identity is compared here, not content: the view must read from the very data source the
    // player holds, and the delegate below must be the player itself.
    EXPECT_EQ(view_config.data_source, player->getDataSource());
    EXPECT_EQ(view_config.renderer_delegate, player.get());
    EXPECT_EQ(view_config.frame, QRectF(0, 0, 640, 360));
    EXPECT_EQ(view_config.initial_ptz, (std::array<float, 3>{0, 0, 1}));
    EXPECT_FALSE(view_config.is_ptz);
    EXPECT_EQ(player->getRecording().schema().id, fixture_manifest().id);
    EXPECT_TRUE(player->hasColorCorrection());
    EXPECT_FALSE(player->hasFieldCalibration());
}

// The keys are strings looked up at run time, so renaming a property would still compile and only
// show here. Each string must match the property's name character for character.
TEST_F(SessionConnection, PublishesItsStateUnderTheKeysTheUserInterfaceObserves) {
    auto player = make(nullptr);
    struct case_t {
        const char* key;
        QVariant initial;
    };
    const std::vector<case_t> published{
        {"loading_state", QVariant::fromValue<qint64>(0)},
        {"is_disconnected", false},
        {"is_playing", false},
        {"is_stay_live", false},
        {"is_buffering", true},
        {"is_tracking", false},
        {"mirroring_enabled", false},
        {"current_bandwidth_mbps", 0.0f},
        {"position", 0.0f},
        {"foward_buffer_fill_progress", 0.0f},
        {"backward_buffer_fill_progress", 0.0f},
        {"availableRecordingTime", 0.0f},
        {"conflicting_producer_id", QString()},
        {"selectedTrackForFollow", QString()},
        {"selectedTracksForPlayers", QStringList()},
    };
    const QMetaObject* meta = player->metaObject();
    for (const auto& c : published) {
        const int index = meta->indexOfProperty(c.key);
        // indexOfProperty() answers -1 for an unknown name, and the checks below would mean
        // nothing for such an index.
        ASSERT_GE(index, 0) << c.key;
        // Without a notify signal a binding would read the value once and never learn of a change.
        EXPECT_TRUE(meta->property(index).hasNotifySignal()) << c.key;
        // Reads by name through the meta-object, as an observer would, instead of calling the
        // getter.
        EXPECT_EQ(player->property(c.key), c.initial) << c.key;
    }
    // Render targets have no equality: the list is compared by its size.
    using targets_t = std::vector<my_vulkan::helpers::render_target_t>;
    const int targets = meta->indexOfProperty("captureTargets");
    ASSERT_GE(targets, 0);
    EXPECT_TRUE(meta->property(targets).hasNotifySignal());
    const QVariant initial_targets = player->property("captureTargets");
    // The type is checked before the content: value<targets_t>() on a variant of an unrelated type
    // gives an empty vector, so the emptiness check alone would pass for a wrong property.
    EXPECT_EQ(initial_targets.metaType(), QMetaType::fromType<targets_t>());
    EXPECT_TRUE(initial_targets.value<targets_t>().empty());
    // Computed on request, or announced by hand.
    for (const char* key : {"recording", "currentTrackingDataFrame", "duration", "rate"})
        EXPECT_GE(meta->indexOfProperty(key), 0) << key;
    EXPECT_EQ(player->property("recording").value<Recording>().schema().id, fixture_manifest().id);
    // With no tracking data yet the property holds a null pointer rather than an empty frame.
    EXPECT_FALSE(player->property("currentTrackingDataFrame").value<std::shared_ptr<TrackingDataFrame>>());
}

// Shows that the polling hangs on the factory and not on having a server: connect() sets the
// server and passes it to the view, yet no manifest is requested afterwards.
TEST_F(SessionConnection, WithoutAFactoryNothingSubscribesOrPollsUntilConnectIsCalled) {
    auto player = make(nullptr);
    // That nothing happens can only be seen by letting time pass, so half a second of events is
    // run before the count is read.
    run_events_for(500ms);
    EXPECT_EQ(manifest_gets(server), 0u);
    EXPECT_FALSE(player->currentServer());
    player->connect(loopback_server(server.port(), false));
    ASSERT_TRUE(player->currentServer());
    // The fake view notes the calls it receives as text. The whole list is compared, so a second
    // connect would fail the test too.
    EXPECT_EQ(views.last().events(),
              std::vector<std::string>{"connect " + player->currentServer()->to_string()});
    run_events_for(500ms);
    EXPECT_EQ(manifest_gets(server), 0u);
}

TEST_F(SessionConnection, AnEqualServerConnectsOnceAndAMissingOneKeepsTheOld) {
    auto player = make(&site);
    EXPECT_EQ(site.subscriptions(), 2u); // the player's and its poller's
    // Counts changes in both directions, so losing the connection and getting it back add up to
    // two.
    QSignalSpy disconnected(player.get(), &SessionPlayer::is_disconnectedChanged);
    auto first = loopback_server(server.port(), false);
    site.report(first);
    // The repeated report must add no second "connect" to the view's events.
    site.report(first);
    EXPECT_EQ(views.last().events(), std::vector<std::string>{"connect " + first.to_string()});

    // The message is expected, so it is captured and checked instead of reaching the test's
    // output.
    testing::internal::CaptureStderr();
    site.report(std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(": No connection\n"), std::string::npos);
    // A missing server only raises the flag. The last known server stays current, which is what
    // lets its return below be recognised as the same one.
    EXPECT_TRUE(player->is_disconnected());
    EXPECT_EQ(disconnected.count(), 1);
    ASSERT_TRUE(player->currentServer());
    EXPECT_EQ(player->currentServer()->to_string(), first.to_string());

    // The same address again only clears the flag; another one connects anew.
    site.report(first);
    EXPECT_FALSE(player->is_disconnected());
    EXPECT_EQ(views.last().events().size(), 1u);
    // Differs from the first in both host and remote flag, so it has to count as another server.
    auto other = loopback_server(server.port(), true, "[::1]");
    site.report(other);
    EXPECT_EQ(views.last().events().back(), "connect " + other.to_string());
    EXPECT_TRUE(player->usesRemoteUrl());
    // One change when the server went missing and one when it came back. Moving from one present
    // server to another adds none.
    EXPECT_EQ(disconnected.count(), 2);
}

// Runs the same steps with a remote and a local server. The manifest reaches the player both
// times, as recordingChanged shows, but only the remote one moves the loading state on from
// initial.
TEST_F(SessionConnection, ARemoteManifestMovesTheLoadingStateOnceAndALocalOneNot) {
    struct case_t {
        bool remote;
        std::vector<qint64> states;
    };
    for (const auto& c : std::vector<case_t>{{true, {SessionPlayer::manifest_received}}, {false, {}}}) {
        // SetUp resets once per test, so the second case needs a reset of its own to count its
        // requests from zero.
        server.reset();
        // Hides the fixture's site, so that each case has a site that only its own player follows.
        // It is declared before the player and therefore outlives it.
        scripted_site_t site;
        auto player = make(&site);
        // Collects every state in order, so a second move to the same state would appear as an
        // extra entry and not go unseen.
        std::vector<qint64> states;
        QObject::connect(player.get(), &SessionPlayer::loading_stateChanged,
                         [&] { states.push_back(player->loading_state()); });
        QSignalSpy recording(player.get(), &SessionPlayer::recordingChanged);
        site.report(loopback_server(server.port(), c.remote));
        // The poller asks every second; each unchanged answer is not handed on again.
        ASSERT_TRUE(eventually_with_events([&] { return recording.count() >= 1; })) << c.remote;
        // The second request is what makes the count below meaningful: only then has an unchanged
        // manifest been asked for again.
        ASSERT_TRUE(eventually_with_events([&] { return manifest_gets(server) >= 2; })) << c.remote;
        // The server sees a request before the player has handled its answer, so the answer gets a
        // moment to arrive and to cause a second signal, if it were to.
        run_events_for(100ms);
        EXPECT_EQ(recording.count(), 1) << c.remote;
        EXPECT_EQ(states, c.states) << c.remote;
        EXPECT_EQ(player->loading_state(),
                  c.remote ? SessionPlayer::manifest_received : SessionPlayer::initial);
    }
}

TEST_F(SessionConnection, TheSitesMonitorFormFollowsTheSiteAndItsManifest) {
    // Declared before the monitor, which uses its io_context, so that it is destroyed after it.
    korvane::io_context_runner_t runner{2, true};
    const std::string site_id = "6d1a3c4e-0000-4000-8000-00000000000a";
    // The local address refuses, so the remote one is used.
    korvane::sites_monitor_t monitor(
        {korvane::schemas::site_t{korvane::schemas::uuid_t(site_id), "A", std::nullopt,
                                  korvane::test::address(server), "http://127.0.0.1:1"}},
        runner.io_context());
    // This form takes a monitor and a site id in place of a subscription factory. The player finds
    // its server through the monitor, so no connect() is called here.
    auto player = std::make_unique<SessionPlayer>(
        views.config(), QRectF(), monitor, QString::fromStdString(site_id),
        Recording::recordingWithSchema(fixture_manifest()), -1.0f, std::nullopt);
    EXPECT_EQ(static_cast<std::string>(player->siteId()), site_id);
    // Reaching this state takes the whole chain: the monitor settles on an address, the player
    // connects, and a manifest comes from a remote server.
    ASSERT_TRUE(
        eventually_with_events([&] { return player->loading_state() == SessionPlayer::manifest_received; }));
    EXPECT_TRUE(player->usesRemoteUrl());
    EXPECT_FALSE(player->is_disconnected());
    // The player goes before the monitor and the runner. The declaration order would do the same,
    // but the order matters and is therefore written out.
    player.reset();
}

TEST_F(SessionConnection, APlayerOnTheSitesServicesMonitorConnects) {
    // Declared first, so the folder is still there when the monitor is released.
    scratch_dir_t documents;
    const QString site_id = "6d1a3c4e-0000-4000-8000-00000000000b";
    // The addresses are swapped against the test before: here the local one answers and the remote
    // one refuses, so the player must end up on the local one.
    auto monitor = SitesMonitor::withSites(
        {QVariantMap{{"id", site_id},
                     {"name", "B"},
                     {"hostname", ""},
                     {"local_address", QString::fromStdString(korvane::test::address(server))},
                     {"remote_address", "http://127.0.0.1:1"}}},
        QString::fromStdString(documents.path().string()));
    auto player = std::make_unique<SessionPlayer>(views.config(), QRectF(), monitor->cppMonitor(), site_id,
                                                  Recording::recordingWithSchema(fixture_manifest()), -1.0f,
                                                  std::nullopt);
    // Waits for the server and not for the loading state, since a manifest from a local server
    // leaves that state at initial.
    ASSERT_TRUE(eventually_with_events([&] { return player->currentServer().has_value(); }));
    EXPECT_EQ(player->currentServer()->to_string(), korvane::test::address(server));
    EXPECT_FALSE(player->usesRemoteUrl());
    EXPECT_FALSE(player->is_disconnected());
    // The player holds the core monitor by reference: it goes first.
    player.reset();
    // Released after the player and before the scratch folder.
    monitor.reset();
}

// Each case adds one stream to the manifest and reads from the log what became of it. The stream
// is noted and kept in the recording in all three cases, but it goes to the reader only if it
// names no view or the shown one.
TEST_F(SessionConnection, ANewTrackingStreamIsNotedAndReachesTheClockOnlyForTheShownView) {
    struct case_t {
        const char* name;
        std::optional<std::string> view_id;
        bool to_reader;
    };
    const std::vector<case_t> cases{
        {"no view id", std::nullopt, true},
        {"the shown view", korvane::test::fixture_view_id, true},
        {"another view", "6f1c2a3e-0000-4000-8000-0000000000ff", false},
    };
    for (const auto& c : cases) {
        // A new player for each case, as a stream is new only to a player that has not seen it
        // yet.
        auto player = make(nullptr);
        auto manifest = fixture_manifest();
        // The shown view, as the player view knows it.
        views.last().prepareWithView(manifest.views.at(0), std::nullopt, korvane::field_type_t::soccer, false,
                                     std::nullopt);
        auto json = fixture_manifest_json();
        // The extra pair of braces makes this an array with one object in it, not an array of key
        // and value pairs.
        json["tracking_streams"] = nlohmann::json::array({{{"id", "6f1c2a3e-0000-4000-8000-0000000000e0"},
                                                           {"kind", "sensor"},
                                                           {"name", "players"},
                                                           {"friendly_name", "Players"},
                                                           {"offset_seconds", 0.0},
                                                           {"has_players", true},
                                                           {"has_ball", false},
                                                           {"is_smoothed", false},
                                                           {"view_id", nullptr}}});
        // Without a view id the null above stays, which is the first case.
        if (c.view_id)
            json["tracking_streams"][0]["view_id"] = *c.view_id;
        // The two signals bracket the change. Both are counted, so that neither is left out or
        // sent twice.
        QSignalSpy before(player.get(), &SessionPlayer::recordingAboutToChange);
        QSignalSpy after(player.get(), &SessionPlayer::recordingChanged);
        testing::internal::CaptureStderr();
        player->updateManifest(json.get<local_recording_t>());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("new tracking stream: players"), std::string::npos) << c.name << log;
        // Compares found with expected, so the line's absence is checked for another view just as
        // its presence is for the others.
        EXPECT_EQ(log.find("adding new tracking stream: players to reader") != std::string::npos, c.to_reader)
            << c.name << log;
        EXPECT_EQ(before.count(), 1) << c.name;
        EXPECT_EQ(after.count(), 1) << c.name;
        // The recording lists the stream even when the reader was not given it.
        EXPECT_EQ(player->getRecording().schema().tracking_streams.size(), 1u) << c.name;

        // Known streams are not new again.
        testing::internal::CaptureStderr();
        // The same manifest once more. The stream is already known by now, so neither log line may
        // appear.
        player->updateManifest(json.get<local_recording_t>());
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("new tracking stream"), std::string::npos)
            << c.name;
    }
}

// A stream's name comes from the service: it can neither end the log line nor drive a terminal.
TEST_F(SessionConnection, ANewTrackingStreamsNameIsLoggedEscaped) {
    auto player = make(nullptr);
    auto json = fixture_manifest_json();
    // The name holds a real line feed and a real escape character, the start of a terminal's
    // clear-screen sequence.
    json["tracking_streams"] = nlohmann::json::array({{{"id", "6f1c2a3e-0000-4000-8000-0000000000e0"},
                                                       {"kind", "sensor"},
                                                       {"name", "players\nforged line\x1b[2J"},
                                                       {"friendly_name", "Players"},
                                                       {"offset_seconds", 0.0},
                                                       {"has_players", true},
                                                       {"has_ball", false},
                                                       {"is_smoothed", false},
                                                       {"view_id", nullptr}}});
    testing::internal::CaptureStderr();
    player->updateManifest(json.get<local_recording_t>());
    const std::string log = testing::internal::GetCapturedStderr();
    // The doubled backslashes stand for single ones in the log: the line feed must appear as a
    // backslash and an n, and the escape character as the four characters \x1b.
    EXPECT_NE(log.find("new tracking stream: players\\nforged line\\x1b[2J"), std::string::npos) << log;
    EXPECT_NE(log.find("adding new tracking stream: players\\nforged line\\x1b[2J to reader"),
              std::string::npos)
        << log;
    // The escaped form could be present next to a raw one, so the raw line feed and the raw escape
    // byte are each ruled out as well.
    EXPECT_EQ(log.find("\nforged line"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(SessionConnection, AnotherRecordingsManifestIsIgnored) {
    auto player = make(nullptr);
    auto other = fixture_manifest();
    other.id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000ee");
    // The name differs from the fixture's, so a manifest taken by mistake would show in the check
    // at the end.
    other.name = "Another";
    QSignalSpy after(player.get(), &SessionPlayer::recordingChanged);
    // Captured only to keep the message out of the test's output; its text is not checked.
    testing::internal::CaptureStderr();
    player->updateManifest(other);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.count(), 0);
    EXPECT_EQ(player->getRecording().schema().name, fixture_manifest().name);
}

TEST_F(SessionConnection, TasksRunOnTheMainQueueUnlessStoppedAndSeeAReleasedPlayerAsNone) {
    auto player = make(nullptr);
    std::vector<std::string> ran;
    player->dispatch_concurrent_task([&](SessionPlayer* p) { ran.push_back(p ? "player" : "none"); });
    EXPECT_TRUE(ran.empty()); // queued, not run in place
    ASSERT_TRUE(eventually_with_events([&] { return ran.size() == 1; }));

    // Queued before the player goes: it runs without it.
    player->dispatch_concurrent_task([&](SessionPlayer* p) { ran.push_back(p ? "player" : "none"); });
    auto other = make(nullptr);
    // Queued before the stop, while the task after it is queued later. Neither may run, so
    // stopping both drops what is waiting and refuses what follows.
    other->dispatch_concurrent_task([&](SessionPlayer* p) { ran.push_back("stopped"); });
    other->stop_concurrent_tasks();
    other->dispatch_concurrent_task([&](SessionPlayer* p) { ran.push_back("stopped"); });
    // Released while its second task is still waiting, before any events are run. The task stays
    // in the queue and is handed a null player.
    player.reset();
    run_events_for(200ms);
    // "player" is from the first task and "none" from the one that outlived its player. A
    // "stopped" entry would mean a task ran in spite of the stop.
    EXPECT_EQ(ran, (std::vector<std::string>{"player", "none"}));
}

// Nothing has been loaded, so the data source gives zero for both values. The available time was
// already zero, and an update that leaves it unchanged sends no signal.
TEST_F(SessionConnection, TheFillStateComesFromTheDataSource) {
    auto player = make(nullptr);
    QSignalSpy available(player.get(), &SessionPlayer::availableRecordingTimeChanged);
    player->updateFillState();
    EXPECT_EQ(player->current_bandwidth_mbps(), 0.0f);
    EXPECT_EQ(player->availableRecordingTime(), 0.0f);
    EXPECT_EQ(available.count(), 0);
}

} // namespace
