// The live player's PTZ: movements to the test site server's PTZ relay ("onvif"), which checks
// each message's meaning, and joystick-track samples through its tracking-data relay, with a
// producer that holds the stream and the take-over. Frames come from a scripted decoder.

#include "Classes/LivePlayer.hpp"

#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "src/Classes/live_fixture.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QSettings>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::schemas::uuid_t;
using korvane::test::eventually_with_events;
using korvane::test::fixture_recording_id;
using korvane::test::fixture_view_id;
using korvane::test::live_views_t;
using korvane::test::loopback_server;
using korvane::test::scripted_site_t;
using korvane::test::site_server_t;

TEST(LivePtzRelay, WritesEachMessageAsCompactJsonWithSortedKeys) {
    struct case_t {
        std::string written;
        const char* expected;
    };
    const std::vector<case_t> cases{
        {LivePlayer::onvifConnectMessage("127.0.0.8", "operator", "cam-secret"),
         R"({"method":"connect","params":{"address":"127.0.0.8","pass":"cam-secret","user":"operator"}})"},
        {LivePlayer::onvifConnectMessage("127.0.0.8", std::nullopt, std::nullopt),
         R"({"method":"connect","params":{"address":"127.0.0.8","pass":null,"user":null}})"},
        {LivePlayer::onvifMoveMessage("a", -0.0, 1.0, 0.25),
         R"({"method":"ptzMove","params":{"address":"a","speed":{"x":-0.0,"y":1.0,"z":0.25}}})"},
        {LivePlayer::onvifStopMessage("a"),
         R"({"method":"ptzStop","params":{"address":"a","speed":{"x":0,"y":0,"z":0}}})"},
        {LivePlayer::onvifWiperMessage("a"), R"({"method":"startWiper","params":{"address":"a"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written, c.expected);
}

// Length counts as well as letters: a name that is only the start of the other is no match,
// whether it is the longer ("axis2") or the shorter one ("axi"). Two empty names are equal.
TEST(LivePtzRelay, ComparesMakersByteForByteIgnoringCase) {
    struct case_t {
        const char* a;
        const char* b;
        bool same;
    };
    for (const auto& c : std::vector<case_t>{{"AXIS", "axis", true},
                                             {"Bosch", "bosch", true},
                                             {"axis2", "axis", false},
                                             {"", "", true},
                                             {"axi", "axis", false}})
        EXPECT_EQ(LivePlayer::caseInsensitiveCompare(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Runs one or more players against the site server that all tests share. A test adds its players
// first, then calls connect() once with the number of requests they make together, and from then
// on moves time only through show_frame().
class LivePtz : public ::testing::Test {
protected:
    void SetUp() override { server.reset(); }
    // The players are shut down before the relay is asked, since their own producers are among the
    // connections that must close. A recording without connections passes at once.
    void TearDown() override {
        for (auto& player : players)
            player->destroy();
        players.clear();
        // A sender's shutdown frees the stream for the next test's producers.
        EXPECT_TRUE(eventually_with_events([&] {
            const auto all =
                nlohmann::json::parse(server.control("GET", "relay?session_id=" + fixture_recording_id, ""));
            for (const auto& c : all["connections"])
                if (c["role"] == "producer" && !c["closed"].get<bool>())
                    return false;
            return true;
        }));
    }

    // The returned reference stays valid when more players are added: the vector moves only the
    // owning pointers. It ends when TearDown clears the vector. Null settings leave the player
    // with its built-in relay credentials.
    LivePlayer& preview(const std::string& source, std::shared_ptr<QSettings> settings = nullptr) {
        players.push_back(std::make_unique<LivePlayer>(views.config(std::move(settings)),
                                                       QRectF(0, 0, 640, 360), site.factory(),
                                                       uuid_t(fixture_view_id), uuid_t(source), true, false));
        return *players.back();
    }
    // This player gets the recording's id, the same one that the relay's connections are looked up
    // by, and a PTZ to start from. A preview gets neither.
    LivePlayer& live_stream() {
        players.push_back(
            std::make_unique<LivePlayer>(views.config(), QRectF(0, 0, 640, 360), site.factory(),
                                         uuid_t(fixture_view_id), uuid_t(korvane::test::live_stream_id),
                                         uuid_t(fixture_recording_id), false, LivePlayer::ptz_t{0, 0, 1}, 0));
        return *players.back();
    }
    // Every player's metadata in and its decoder built. The server logs a request before its
    // answer is stored: a PTZ source still on its way would leave the first frames without a relay.
    void connect(std::size_t requests) {
        // Reporting the server is what starts the metadata requests. The count is the sum over all
        // players: 5 for each preview and 6 for the live stream, so four previews wait for 4 * 5 =
        // 20.
        site.report(loopback_server(server.port(), false));
        ASSERT_TRUE(
            eventually_with_events([&] { return korvane::test::api_paths(server).size() >= requests; }));
        for (auto& player : players)
            ASSERT_TRUE(eventually_with_events([&] {
                // The decoder is built inside a refresh, so waiting alone would never finish.
                // Players are waited for one after the other, which makes their decoders appear in
                // the players' order; show_frame() relies on that. Display time stands still
                // meanwhile.
                player->prepareRendering(now, 0.02);
                return player->hasDecoder() && player->hasAllMetadata();
            }));
    }
    // One shown frame on every player.
    void show_frame() {
        // Display time and the scripted clocks move by the same 20 ms, so neither runs ahead of
        // the other.
        now += 0.02;
        views.clocks.advance(20ms);
        for (std::size_t i = 0; i < players.size(); ++i) {
            // Decoder i belongs to player i only as long as no player has built a second one.
            views.decoders.state->made[i]->push(views.clocks.system(), tick, 1800);
            players[i]->prepareRendering(now, 0.02);
        }
        // The next set begins where this one ended. Without the step the same interval would be
        // pushed again, which counts as a stream that does not move on.
        tick += 1800;
    }
    nlohmann::json relay_connections() {
        return nlohmann::json::parse(server.control("GET", "onvif", ""))["connections"];
    }
    // The messages of the relay's connection, once it has that many (or what it had when the
    // generous limit ran out: a loaded machine may take seconds for a loopback connection).
    nlohmann::json messages(std::size_t connection, std::size_t count) {
        // The result of the wait is ignored and the connection is stored before its messages are
        // counted, so a timeout still returns what had arrived for the failure text. Callers have
        // to check the number of messages themselves.
        nlohmann::json found = nlohmann::json::object();
        eventually_with_events(
            [&] {
                const auto connections = relay_connections();
                if (connections.size() <= connection)
                    return false;
                found = connections[connection];
                return found["messages"].size() >= count;
            },
            relay_limit);
        return found;
    }
    static constexpr auto relay_limit = std::chrono::seconds(60);

    // One server serves all tests, so its relay may still list connections of earlier ones. SetUp
    // resets it, and the joystick tests also note the last connection id before they start.
    site_server_t& server = korvane::test::shared_site_server();
    scripted_site_t site;
    live_views_t views;
    // Declared after the server, the site and the views, so the players are destroyed before the
    // objects they were built with.
    std::vector<std::unique_ptr<LivePlayer>> players;
    double now = 100;
    long long tick = 0;
};

// Four previews cover the choice of credentials. The first source has a user and password of its
// own, and the second has a user only, which the password in the settings must not complete. The
// third has neither and takes both from the settings; the fourth is the same source without
// settings and falls back to the user "korvane" with no password.
TEST_F(LivePtz, EachNewRelayConnectionOpensWithTheCredentialsOfItsSourcesMake) {
    korvane::test::scratch_dir_t dir;
    auto settings = std::make_shared<QSettings>(
        QString::fromStdString((dir.path() / "settings.ini").string()), QSettings::IniFormat);
    settings->setValue(LivePlayer::relay_user_key, "relay-user");
    settings->setValue(LivePlayer::relay_password_key, "relay-pass");
    preview(korvane::test::bosch_source_id, settings);
    preview(korvane::test::axis_source_id, settings);
    preview(korvane::test::axis2_source_id, settings);
    preview(korvane::test::axis2_source_id);
    connect(4 * 5);
    // Capturing begins before the first frame, because the relay connections are opened from
    // there. Both the password from the settings and the source's own must stay out of the log
    // while that happens.
    testing::internal::CaptureStderr();
    show_frame();
    ASSERT_TRUE(eventually_with_events([&] { return relay_connections().size() == 4; }, relay_limit));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("relay-pass"), std::string::npos);
    EXPECT_EQ(log.find("cam-secret"), std::string::npos);
    // The connections may arrive in any order, so they are found by address, not by index.
    std::map<std::string, nlohmann::json> by_address;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto connection = messages(i, 1);
        EXPECT_EQ(connection["target"], "/onvif");
        EXPECT_TRUE(connection["problems"].empty()) << connection.dump();
        const auto& params = connection["messages"][0]["params"];
        by_address[params["address"].get<std::string>() + (params["pass"].is_null() ? " bare" : "")] = params;
    }
    EXPECT_EQ(by_address["127.0.0.8"]["user"], "operator");
    EXPECT_EQ(by_address["127.0.0.8"]["pass"], "cam-secret");
    EXPECT_EQ(by_address["127.0.0.9 bare"]["user"], "viewer");
    EXPECT_EQ(by_address["127.0.0.10"]["user"], "relay-user");
    EXPECT_EQ(by_address["127.0.0.10"]["pass"], "relay-pass");
    EXPECT_EQ(by_address["127.0.0.10 bare"]["user"], "korvane") << "no password is built in";
}

// Six frames give seven messages. The first zero movement sends nothing, and (2, -3, 0.25) goes
// out once as (-1, 1, 0.25): held to the range -1 to 1, with x and y negated. Its repeat is silent
// and (0.5, 0, 0) sends one move. The return to zero sends three messages and the last movement
// one, which with the opening "connect" makes 1 + 1 + 1 + 3 + 1.
TEST_F(LivePtz, MovementsGoOutWhenTheyChangeAndARestSendsMoveStopMove) {
    auto& player = preview(korvane::test::bosch_source_id);
    connect(5);
    auto& view = views.last();
    // A NaN axis has to reach the relay as zero, without spoiling the valid axis beside it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const glm::vec3& m : {glm::vec3(0, 0, 0), glm::vec3(2, -3, 0.25f), glm::vec3(2, -3, 0.25f),
                               glm::vec3(0.5f, 0, 0), glm::vec3(0, 0, 0), glm::vec3(nan, 0.5f, 0)}) {
        // Set before the frame, because the refresh is what reads the movement and sends it.
        view.set_movement(m);
        show_frame();
    }
    const auto connection = messages(0, 7);
    EXPECT_TRUE(connection["problems"].empty()) << connection.dump();
    const auto& sent = connection["messages"];
    // The wait ends at seven or more, so the exact size is checked here to catch a message too
    // many. It also guards the indexing below.
    ASSERT_EQ(sent.size(), 7u) << sent.dump();
    struct expected_t {
        const char* method;
        double x, y, z;
    };
    // The zeros beside "connect" are placeholders; the loop skips the speed of the first message.
    const std::vector<expected_t> expected{{"connect", 0, 0, 0},       {"ptzMove", -1, 1, 0.25},
                                           {"ptzMove", -0.5, -0.0, 0}, {"ptzMove", -0.0, -0.0, 0},
                                           {"ptzStop", 0, 0, 0},       {"ptzMove", -0.0, -0.0, 0},
                                           {"ptzMove", -0.0, -0.5, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i]["method"], expected[i].method) << i;
        if (i == 0)
            continue;
        const auto& speed = sent[i]["params"]["speed"];
        for (const auto& [axis, value] :
             {std::pair{"x", expected[i].x}, {"y", expected[i].y}, {"z", expected[i].z}}) {
            EXPECT_EQ(speed[axis].get<double>(), value) << i << axis;
            // Equality treats -0.0 and 0.0 as the same, so the sign is compared separately. Moves
            // carry negated zeros and the stop plain ones.
            EXPECT_EQ(std::signbit(speed[axis].get<double>()), std::signbit(value)) << i << axis;
        }
    }
    const auto last = player.getLastPTZ();
    ASSERT_TRUE(last);
    // The player remembers the movement in the view's direction, not as sent: y is 0.5 here but
    // -0.5 in the message. The NaN is remembered as 0.
    EXPECT_EQ(*last, (LivePlayer::ptz_t{0, 0.5f, 0}));
}

TEST_F(LivePtz, AFailedRelayConnectionIsReplacedAfterAPauseWithoutRepeatingTheLastMovement) {
    auto& player = preview(korvane::test::bosch_source_id);
    connect(5);
    views.last().set_movement({0.5f, 0, 0});
    show_frame();
    // Closed before it is open, the relay would have nothing to close.
    ASSERT_EQ(messages(0, 2)["messages"].size(), 2u);
    // The answer must be 1: if nothing had been closed, the wait for a second connection would
    // test nothing.
    ASSERT_EQ(nlohmann::json::parse(server.control("POST", "onvif/close", ""))["closed"], 1);
    // Frames go on; a new connection comes after the first pause of half a second.
    ASSERT_TRUE(eventually_with_events(
        [&] {
            // The movement stays at (0.5, 0, 0) through all these frames, so a player that repeats
            // its last movement on the new connection would do it here.
            show_frame();
            return relay_connections().size() == 2;
        },
        relay_limit));
    // Five more frames with the new connection in place give an unwanted repeat time to show up
    // ahead of the wiper message.
    for (int i = 0; i < 5; ++i)
        show_frame();
    // The wiper message serves as a marker. It must come directly after "connect", so a repeated
    // move would take its place at index 1. The changed movement then shows that moves still go
    // out: 0.25 is sent as -0.25.
    player.startWiper();
    views.last().set_movement({0.25f, 0, 0});
    show_frame();
    const auto again = messages(1, 3);
    EXPECT_TRUE(again["problems"].empty()) << again.dump();
    ASSERT_EQ(again["messages"].size(), 3u) << again.dump();
    EXPECT_EQ(again["messages"][0]["method"], "connect");
    EXPECT_EQ(again["messages"][1]["method"], "startWiper");
    EXPECT_EQ(again["messages"][2]["params"]["speed"]["x"], -0.25);
}

// The relay's producer connections of the joystick stream that came after `from`.
nlohmann::json joystick_producers(site_server_t& server, std::size_t from) {
    // Connections keep the relay's order, so index 0 is the earliest after `from` and the last
    // element the newest. Other streams of the recording and connections that are not producers
    // are left out.
    nlohmann::json found = nlohmann::json::array();
    const auto all =
        nlohmann::json::parse(server.control("GET", "relay?session_id=" + fixture_recording_id, ""));
    for (const auto& c : all["connections"])
        if (c["id"].get<std::size_t>() > from && c["role"] == "producer" &&
            c["request"]["stream_name"] == "joystick")
            found.push_back(c);
    return found;
}

// Asked without a session, so the mark covers the connections of every recording. It takes the
// last entry as the newest, and 0 stands for a relay without connections.
std::size_t last_relay_connection(site_server_t& server) {
    const auto all = nlohmann::json::parse(server.control("GET", "relay", ""));
    return all["connections"].empty() ? 0 : all["connections"].back()["id"].get<std::size_t>();
}

TEST_F(LivePtz, JoystickSamplesGoOutOnceTheRelayAcceptedAtMillisecondsSinceTheStart) {
    // Taken before the player exists, so that none of its own connections falls under the mark.
    const std::size_t before = last_relay_connection(server);
    auto& player = live_stream();
    connect(6);
    views.last().set_ptz(LivePlayer::ptz_t{0.1f, -0.2f, 1.5f});
    nlohmann::json producer;
    ASSERT_TRUE(eventually_with_events([&] {
        // Samples are sent from refreshes, so each poll has to show a frame. Waiting without
        // frames would never reach three samples.
        show_frame();
        const auto found = joystick_producers(server, before);
        if (found.empty() || found[0]["frames"].size() < 3)
            return false;
        producer = found[0];
        return true;
    }));
    const auto& request = producer["request"];
    EXPECT_EQ(request["producer_id"], "run-1:tester");
    EXPECT_EQ(request["append_only"], true);
    // The key may be missing from the request; that counts as not stealing.
    EXPECT_FALSE(request.value("steal_producer", false));
    const auto start = *player.recordingStartTime();
    const auto sample = nlohmann::json::parse(producer["frames"].back().get<std::string>());
    // The last sample may have been taken some frames before the clock's present time, so a window
    // is checked instead of one value. It may not lie ahead of the clock and may trail it by less
    // than 1000 ms, which is 50 frames of 20 ms.
    const auto shown =
        std::chrono::duration_cast<std::chrono::milliseconds>(views.clocks.system() - start).count();
    EXPECT_LE(sample["timestamp"].get<long long>(), shown);
    EXPECT_GT(sample["timestamp"].get<long long>(), shown - 1000);
    EXPECT_EQ(sample["items"].size(), 1u);
    const auto last = player.getLastPTZ();
    ASSERT_TRUE(last);
    // The joystick track keeps the view's values as they are, 1.5 included; the limits and negated
    // axes of the relay messages do not apply here.
    EXPECT_EQ(*last, (LivePlayer::ptz_t{0.1f, -0.2f, 1.5f}));
    EXPECT_TRUE(player.conflicting_producer_id().isNull());
}

TEST_F(LivePtz, AHeldStreamIsReportedOnTheMainThreadAndStealTakesItOver) {
    // Taken before the holder connects, so the holder's own connection is counted among the
    // joystick producers below.
    const std::size_t before = last_relay_connection(server);
    korvane::io_context_runner_t runner(1, true);
    auto holder = std::make_unique<korvane::sensor_data_sender_t>(
        runner.io_context().get_executor(), uuid_t(fixture_recording_id), "joystick", "tracking_data", true,
        loopback_server(server.port(), false), std::string("other:desk"), false, false);
    holder->run();
    // The holder must have been accepted before the player starts. Otherwise the player could get
    // the stream first and there would be no conflict to report.
    ASSERT_TRUE(eventually_with_events([&] { return holder->succeeded(); }));

    auto& player = live_stream();
    connect(6);
    views.last().set_ptz(LivePlayer::ptz_t{0.1f, -0.2f, 1.5f});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually_with_events([&] {
        show_frame();
        return player.conflicting_producer_id() == "other:desk";
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("conflict id changed: other:desk"), std::string::npos);
    // Refused: nothing more is made or sent for the track.
    const std::size_t refused_at = joystick_producers(server, before).size();
    for (int i = 0; i < 20; ++i)
        show_frame();
    // The frames above move only the test's clock. A new connection needs real time to reach the
    // relay, so the events run for a while before the count is compared.
    korvane::test::run_events_for(200ms);
    EXPECT_EQ(joystick_producers(server, before).size(), refused_at);
    // A refused sample does not count as sent, so there is no last PTZ yet.
    EXPECT_FALSE(player.getLastPTZ());

    player.steal();
    nlohmann::json taker;
    ASSERT_TRUE(eventually_with_events([&] {
        show_frame();
        const auto producers = joystick_producers(server, before);
        // The list is never empty here because the holder is in it. Its last entry is the taker
        // only once the count has grown past refused_at, and "refused" means something only after
        // the relay has replied, hence both conditions below.
        taker = producers.back();
        return producers.size() > refused_at && !taker["replies"].empty();
    }));
    EXPECT_EQ(taker["request"]["steal_producer"], true);
    EXPECT_FALSE(taker["refused"].get<bool>());
    // The conflict is cleared when the relay's acceptance comes through the event loop, not by
    // steal() itself, so it is waited for.
    EXPECT_TRUE(eventually_with_events([&] { return player.conflicting_producer_id().isNull(); }));
    ASSERT_TRUE(eventually_with_events([&] {
        show_frame();
        return player.getLastPTZ().has_value();
    }));
    // The holder works on the runner's executor, so it goes before the runner is stopped.
    holder.reset();
    runner.stop(true);
}

} // namespace
