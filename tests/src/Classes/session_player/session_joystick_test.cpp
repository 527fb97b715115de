// The session player's joystick track against the test site server's tracking-data relay, over a
// fake player view and a scripted clock.

#include "Classes/SessionPlayer.hpp"

#include "networking/sync/sensor_data_sender.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/io_thread.hpp"
#include "support/site_server.hpp"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::test::eventually_with_events;
using korvane::test::loopback_server;
using korvane::test::shared_site_server;

// The relay's records of the player's recording on one stream.
std::vector<nlohmann::json> producers(const std::string& stream) {
    // The server's answer is parsed anew on each call, so the result is a snapshot; a test that
    // waits for a change has to call again.
    const auto all =
        nlohmann::json::parse(shared_site_server().control(
                                  "GET", "relay?session_id=" + korvane::test::fixture_recording_id, ""))
            .at("connections");
    std::vector<nlohmann::json> found;
    // value() throws on JSON that is no object, so is_object() has to be asked first. The relay's
    // order is kept, which lets the tests address records by index.
    for (const auto& connection : all)
        if (connection["request"].is_object() && connection["request"].value("stream_name", "") == stream)
            found.push_back(connection);
    return found;
}

// A test makes a player, starts tracking, drives it with refreshes and then reads from the relay
// what arrived. The server and the recording id are shared, so each test that reads the relay uses
// its own stream name to keep its records apart.
class SessionJoystick : public ::testing::Test {
protected:
    // Passing std::nullopt stands for a missing user name; the producer id then ends in "unknown".
    std::unique_ptr<SessionPlayer> make(std::optional<QString> user = QString("someone")) {
        auto config = views.config(nullptr, clocks.factory());
        config.run_id = [] { return QString("run-7"); };
        config.user_name = [user] { return user; };
        auto recording = korvane::test::fixture_manifest();
        // Long enough for the seek to 12.3456 s to lie inside the recording.
        recording.duration_seconds = 100;
        auto player = std::make_unique<SessionPlayer>(std::move(config), QRectF(), std::move(recording),
                                                      std::nullopt, SessionPlayer::subscription_factory_t());
        player->setViewIndex(0, false, false);
        // Refreshes push the time on without moving a paused position, so a sample's timestamp can
        // be compared exactly.
        player->pause();
        views.last().set_ptz(std::array<float, 3>{0.25f, -0.5f, 2.0f});
        return player;
    }
    // Refreshes, as the display link would, until the predicate holds.
    bool refreshed_until(SessionPlayer& player, const std::function<bool()>& predicate) {
        // The predicate is asked after a refresh because prepareRendering is what makes the sender
        // and hands it samples; running events alone would not start one.
        return eventually_with_events([&] {
            time += 0.02;
            player.prepareRendering(time, 0.02);
            return predicate();
        });
    }
    void SetUp() override { clocks.available = 60; }

    korvane::test::player_views_t views;
    korvane::test::player_clocks_t clocks;
    // Seconds. Kept between calls of refreshed_until, so a second wait in a test carries on where
    // the first ended.
    double time = 0;
};

TEST_F(SessionJoystick, ASenderStartsWithTheFirstServerAndSendsThePositionAndPTZ) {
    auto player = make();
    player->startTracking("joy-first");
    EXPECT_TRUE(player->is_tracking());
    EXPECT_EQ(views.last().events().back(), "joystick on");
    // Tracking is on, but a sender needs a server as well, so these refreshes must leave the relay
    // without a record.
    for (int i = 0; i < 5; ++i)
        player->prepareRendering(0.1 * i, 0.02);
    EXPECT_TRUE(producers("joy-first").empty()) << "no server yet";

    player->connect(loopback_server(shared_site_server().port(), false));
    // 12.3456 s of recording time, kept by a paused clock.
    player->seekTo(12.3456f, false);
    // The size is checked first because found[0] does not exist until the relay has seen the
    // connection.
    ASSERT_TRUE(refreshed_until(*player, [&] {
        const auto found = producers("joy-first");
        return found.size() == 1 && found[0]["frames"].size() >= 2;
    }));
    const auto connection = producers("joy-first")[0];
    const auto& request = connection["request"];
    EXPECT_EQ(request["role"], "producer");
    EXPECT_EQ(request["schema"], "tracking_data");
    EXPECT_EQ(request["append_only"], false);
    EXPECT_EQ(request["steal_producer"], false);
    // The run id and the user name from the configuration, joined by a colon.
    EXPECT_EQ(request["producer_id"], "run-7:someone");
    const auto sample = nlohmann::json::parse(connection["frames"][0].get<std::string>());
    // 12.3456 s is 12345.6 ms; the fraction is cut off, as rounding would give 12346.
    EXPECT_EQ(sample["timestamp"], 12345) << sample.dump();
    ASSERT_EQ(sample["items"].size(), 1u);
    EXPECT_EQ(sample["items"][0]["id"], "Korvane_joystick");
    EXPECT_FALSE(sample.contains("utc_milliseconds"));
    EXPECT_TRUE(sample.contains("utc_milliseconds_sender"));

    // Stopping closes the sender at once; later refreshes make none.
    player->stopTracking();
    EXPECT_FALSE(player->is_tracking());
    EXPECT_EQ(views.last().events().back(), "joystick off");
    // The player's own state changes within stopTracking(), but the relay learns of the closing
    // over the network, so this has to be waited for.
    ASSERT_TRUE(eventually_with_events([&] { return producers("joy-first")[0]["closed"] == true; }));
    EXPECT_EQ(producers("joy-first")[0]["shutdown"], true);
    for (int i = 0; i < 5; ++i)
        player->prepareRendering(10 + 0.1 * i, 0.02);
    // Gives a sender made by mistake time to reach the relay before the records are counted.
    korvane::test::run_events_for(std::chrono::milliseconds(100));
    EXPECT_EQ(producers("joy-first").size(), 1u);
}

TEST_F(SessionJoystick, ARefusedPlayerNamesTheHolderAndTakesTheStreamOnlyWhenAsked) {
    // Declared before the holder, which runs on its executor, so that it is destroyed after it.
    korvane::test::io_thread_t io;
    const std::string stream = "joy-held";
    korvane::sensor_data_sender_t holder(
        io.context.get_executor(), korvane::schemas::uuid_t(korvane::test::fixture_recording_id), stream,
        "tracking_data", false, loopback_server(shared_site_server().port(), false), "other-run:holder",
        false, false);
    holder.run();
    // The holder must own the stream before the player connects; otherwise the player could win it
    // and the order of the records would change.
    ASSERT_TRUE(eventually_with_events([&] { return holder.succeeded(); }));

    auto player = make(std::nullopt);
    QSignalSpy conflicts(player.get(), &SessionPlayer::conflicting_producer_idChanged);
    QThread* changed_on = nullptr;
    // A direct connection runs the lambda on the emitting thread. A queued one would run on the
    // player's thread whatever thread had emitted, and the check would prove nothing.
    QObject::connect(
        player.get(), &SessionPlayer::conflicting_producer_idChanged, player.get(),
        [&] { changed_on = QThread::currentThread(); }, Qt::DirectConnection);
    // Nothing to take over yet: the request is dropped.
    player->steal();
    player->startTracking(stream);
    player->connect(loopback_server(shared_site_server().port(), false));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        refreshed_until(*player, [&] { return player->conflicting_producer_id() == "other-run:holder"; }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("conflict id changed: other-run:holder"), std::string::npos) << log;
    EXPECT_EQ(changed_on, QThread::currentThread());
    EXPECT_EQ(conflicts.count(), 1);
    auto found = producers(stream);
    // The relay lists refused connections too: index 0 is the holder, index 1 the player.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]["request"]["producer_id"], "run-7:unknown");
    // Also shows that the early steal() was not remembered for the first sender.
    EXPECT_EQ(found[1]["request"]["steal_producer"], false);
    EXPECT_EQ(found[1]["refused"], true);
    // A refused sender stays and is still handed the samples.
    ASSERT_TRUE(refreshed_until(*player, [&] { return producers(stream)[1]["frames"].size() >= 2; }));
    // The refused sender is not replaced by further attempts while nobody asks to steal.
    EXPECT_EQ(producers(stream).size(), 2u);

    player->steal();
    // Stealing replaces the sender: a third connection gets a reply, the refused one closes and
    // the conflict is cleared. These arrive independently, so they are awaited together.
    ASSERT_TRUE(refreshed_until(*player, [&] {
        const auto now = producers(stream);
        return now.size() == 3 && !now[2]["replies"].empty() && now[1]["closed"] == true &&
               player->conflicting_producer_id().isNull();
    }));
    found = producers(stream);
    EXPECT_EQ(found[2]["request"]["steal_producer"], true);
    EXPECT_EQ(found[2]["refused"], false);
    EXPECT_EQ(found[0]["stolen"], true);
    // One change when the holder was named, one when the name was cleared.
    EXPECT_EQ(conflicts.count(), 2);
    player->stopTracking();
}

TEST_F(SessionJoystick, ASenderThatCannotStartIsRetriedAfterAGrowingPause) {
    auto player = make();
    // A stream name that is no UTF-8 cannot go into the relay request.
    player->startTracking("joy-\xff");
    player->connect(loopback_server(shared_site_server().port(), false));
    const auto failures = [](const std::string& log) {
        std::size_t found = 0;
        for (auto at = log.find("sensor sender instantiation failed"); at != std::string::npos;
             at = log.find("sensor sender instantiation failed", at + 1))
            ++found;
        return found;
    };
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // Many refreshes fall into these 200 ms, yet one failure is expected: the first attempt logs
    // it and the others come within the pause.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        time += 0.01;
        player->prepareRendering(time, 0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures(log), 1u) << log;
    // The pause is over after this sleep, so the single refresh below makes exactly one new
    // attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    testing::internal::CaptureStderr();
    player->prepareRendering(time + 1, 0.01);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures(log), 1u) << log;
    EXPECT_NE(log.find("SessionView: sensor sender instantiation failed: "), std::string::npos);
}

} // namespace
