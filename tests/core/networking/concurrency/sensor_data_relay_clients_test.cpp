// The relay's producer and consumer clients against the test site server's relay.

#include "networking/sync/sensor_data_receiver.hpp"
#include "networking/sync/sensor_data_sender.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/site_server.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::server_config_t;
using korvane::test::shared_site_server;
using namespace std::chrono_literals;

// A new session for each use keeps one test's connections out of another's log.
korvane::schemas::uuid_t new_id() {
    return korvane::schemas::uuid_t(boost::uuids::to_string(boost::uuids::random_generator()()));
}

// The default port is evaluated at each call, so the shared server is only asked for when a caller
// gives no port.
server_config_t site(const std::string& path = "", int port = shared_site_server().port()) {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, path, std::to_string(port));
}

using korvane::test::eventually;

// Each call asks the server again and returns a snapshot, so tests poll it until the log shows
// what they wait for.
nlohmann::json connections(const korvane::schemas::uuid_t& session) {
    return nlohmann::json::parse(shared_site_server().control(
                                     "GET", "relay?session_id=" + static_cast<std::string>(session), ""))
        .at("connections");
}

// Takes the frame by value because it adds the session and stream before posting. The caller
// supplies the content, under "text" or "binary_base64".
void push(const korvane::schemas::uuid_t& session, const std::string& stream, nlohmann::json frame) {
    frame["session_id"] = static_cast<std::string>(session);
    frame["stream_name"] = stream;
    shared_site_server().control("POST", "relay/send", frame.dump());
}

class SensorDataRelayClients : public ::testing::Test {
protected:
    void SetUp() override { shared_site_server().reset(); }
    korvane::test::io_thread_t io;
};

// Uses the system clock because the result is compared with time stamps counted from the epoch.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(SensorDataRelayClients, SenderOpensWithItsRequestStampsDataAndAnnouncesItsEnd) {
    auto session = new_id();
    korvane::sensor_data_sender_t sender(io.context.get_executor(), session, "joy", "joystick_track", true,
                                         site("api"), std::nullopt, false, false);
    // Sent before the connection exists, so the sender has to keep it; it is expected below as the
    // first frame after the request.
    sender.send(nlohmann::json{{"early", true}});
    sender.run();
    ASSERT_TRUE(eventually([&] { return sender.succeeded(); }));
    EXPECT_FALSE(sender.rejecting_producer_id());
    auto before = now_ms();
    // The text "old" must be replaced by an integer time. The times taken before and after bracket
    // the call, so the stamp has to be set during send() and not when the frame is written out
    // later.
    sender.send(nlohmann::json{{"x", 1}, {"utc_milliseconds_sender", "old"}});
    // An array cannot carry a stamp and is not sent, which the frame count below confirms.
    sender.send(nlohmann::json::array({1, 2}));
    auto after = now_ms();
    sender.close(true);
    // Waits for the server to log the close, since the frames can still be arriving until then.
    ASSERT_TRUE(eventually([&] {
        auto log = connections(session);
        return log.size() == 1 && log[0]["closed"] == true;
    }));

    auto log = connections(session)[0];
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(log["request"],
              nlohmann::json::parse(R"({"append_only":true,"producer_id":null,"resampling":null,
        "role":"producer","schema":"joystick_track","session_id":")" +
                                    static_cast<std::string>(session) +
                                    R"(","steal_producer":false,"stream_name":"joy","write_to_disk":true})"));
    // The early object, the stamped object and the shutdown notice make three.
    ASSERT_EQ(log["frames"].size(), 3u) << log.dump();
    EXPECT_EQ(nlohmann::json::parse(log["frames"][0].get<std::string>()).at("early"), true);
    auto data = nlohmann::json::parse(log["frames"][1].get<std::string>());
    EXPECT_EQ(data.at("x"), 1);
    ASSERT_TRUE(data.at("utc_milliseconds_sender").is_number_integer());
    EXPECT_GE(data["utc_milliseconds_sender"].get<std::int64_t>(), before);
    EXPECT_LE(data["utc_milliseconds_sender"].get<std::int64_t>(), after);
    EXPECT_EQ(log["frames"][2], R"({"shutdown":true})");
    EXPECT_EQ(log["shutdown"], true);
}

TEST_F(SensorDataRelayClients, ASecondProducerLearnsTheHoldersId) {
    auto session = new_id();
    // Players name themselves "run:user", which is no identifier.
    const std::string holder = "run-1:someone";
    korvane::sensor_data_sender_t first(io.context.get_executor(), session, "joy", "s", false, site(), holder,
                                        false, false);
    first.run();
    ASSERT_TRUE(eventually([&] { return first.succeeded(); }));
    korvane::sensor_data_sender_t second(io.context.get_executor(), session, "joy", "s", false, site(),
                                         std::nullopt, false, false);
    second.run();
    // The first sender is known to hold the stream by now, so the second one's request is certain
    // to be the later.
    ASSERT_TRUE(eventually([&] { return second.rejecting_producer_id().has_value(); }));
    EXPECT_EQ(*second.rejecting_producer_id(), holder);
    // A rejection is an answer from the server and not a failed connection: the second sender has
    // succeeded, has not failed, and knows the holder.
    EXPECT_TRUE(second.succeeded());
    EXPECT_FALSE(first.rejecting_producer_id());
    EXPECT_FALSE(second.failed());
}

TEST_F(SensorDataRelayClients, AStealingProducerTakesTheStreamFromItsHolder) {
    auto session = new_id();
    korvane::sensor_data_sender_t holder(io.context.get_executor(), session, "joy", "s", false, site(),
                                         "run:holder", false, false);
    holder.run();
    ASSERT_TRUE(eventually([&] { return holder.succeeded(); }));
    korvane::sensor_data_sender_t thief(io.context.get_executor(), session, "joy", "s", false, site(),
                                        "run:thief", true, false);
    thief.run();
    ASSERT_TRUE(eventually([&] { return thief.succeeded(); }));
    EXPECT_FALSE(thief.rejecting_producer_id());
    // The stream is the thief's now: the next producer hears its name.
    korvane::sensor_data_sender_t late(io.context.get_executor(), session, "joy", "s", false, site(),
                                       "run:late", false, false);
    late.run();
    ASSERT_TRUE(eventually([&] { return late.rejecting_producer_id().has_value(); }));
    EXPECT_EQ(*late.rejecting_producer_id(), "run:thief");
}

TEST_F(SensorDataRelayClients, AReconnectingSenderOpensEveryConnectionWithItsRequest) {
    auto session = new_id();
    korvane::sensor_data_sender_t sender(io.context.get_executor(), session, "joy", "s", false, site(), "me",
                                         false, true);
    sender.run();
    ASSERT_TRUE(eventually([&] { return sender.succeeded(); }));
    // The server drops the connection, and the sender, made with its last argument true, is
    // expected to open another.
    shared_site_server().control("POST", "relay/close",
                                 R"({"session_id": ")" + static_cast<std::string>(session) + R"("})");
    // Waits until the second connection has both its request and a reply. Data sent earlier could
    // go to the connection being lost and would not appear in the second log.
    ASSERT_TRUE(eventually([&] {
        auto log = connections(session);
        return log.size() == 2 && !log[1]["request"].is_null() && log[1]["replies"].size() == 1;
    }));
    sender.send(nlohmann::json{{"after", 1}});
    ASSERT_TRUE(eventually([&] { return connections(session)[1]["frames"].size() == 1; }));
    auto log = connections(session);
    // The repeated request must match the first in full, including the producer's id.
    EXPECT_EQ(log[0]["request"], log[1]["request"]);
    EXPECT_EQ(log[1]["request"]["producer_id"], "me");
    EXPECT_EQ(nlohmann::json::parse(log[1]["frames"][0].get<std::string>()).at("after"), 1);
    EXPECT_TRUE(sender.succeeded());
    EXPECT_FALSE(sender.failed());
}

// Gathers results from the I/O thread. The mutex makes it impossible to copy, so the tests wrap it
// in a lambda that holds a reference, and they declare it before the receiver that calls it.
template <typename T> struct collected_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<typename korvane::sensor_data_receiver_t<T>::result_t> results;

    void operator()(typename korvane::sensor_data_receiver_t<T>::result_t result) {
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
        changed.notify_all();
    }
    // Returns once at least count results are in, so a test that forbids extra ones has to check
    // the size itself.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return results.size() >= count; });
    }
};

TEST_F(SensorDataRelayClients, ReceiverDeliversValuesAndNamesWhatIsNone) {
    auto session = new_id();
    collected_t<korvane::schemas::sensor_frame_t> got;
    korvane::sensor_data_receiver_t<korvane::schemas::sensor_frame_t> receiver(
        io.context, site("x/tracking_data_relay"), session, "tracking");
    receiver.run([&](auto result) { got(std::move(result)); });
    // Frames are pushed only after the server has logged the consumer, so that there is a
    // connection to deliver them to.
    ASSERT_TRUE(eventually([&] {
        auto log = connections(session);
        return log.size() == 1 && log[0]["role"] == "consumer";
    }));
    EXPECT_EQ(connections(session)[0]["request"]["write_to_disk"], false);

    // The numbers are given partly as text, such as "1.5" for X, and partly as plain numbers such
    // as 2 for Y; both forms must be accepted.
    const std::string frame =
        R"({"Timestamp":40,"Items":[{"ID":"7","TeamNr":"2","X":"1.5","Y":2}],"utc_milliseconds":1700000000000})";
    // Six frames are pushed and five results expected, because the one for the stream "other" must
    // not arrive. Results 0 and 4 hold values; 1, 2 and 3 are the binary frame, the broken JSON
    // and the array.
    push(session, "tracking", {{"text", frame}});
    push(session, "tracking", {{"binary_base64", "AAE="}});
    push(session, "tracking", {{"text", "{not json"}});
    push(session, "tracking", {{"text", "[1,2,3]"}});
    push(session, "other", {{"text", frame}});
    push(session, "tracking", {{"text", frame}});
    ASSERT_TRUE(got.wait_for(5));
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.results.size(), 5u);
    EXPECT_TRUE(got.results[0].has_value());
    for (int i : {1, 2, 3})
        EXPECT_FALSE(got.results[i].has_value()) << i;
    EXPECT_NE(got.results[1].error().find("binary"), std::string::npos);
    EXPECT_NE(got.results[2].error().find("parsing"), std::string::npos);
    // The good frame at the end shows that the receiver carries on after frames it could not read.
    EXPECT_TRUE(got.results[4].has_value());
}

TEST_F(SensorDataRelayClients, ColourCalibrationReceiverReadsCalibrations) {
    auto session = new_id();
    collected_t<korvane::schemas::color_calibration_t> got;
    korvane::sensor_data_receiver_t<korvane::schemas::color_calibration_t> receiver(
        io.context, site("tracking_data_relay"), session, "color");
    receiver.run([&](auto result) { got(std::move(result)); });
    ASSERT_TRUE(eventually(
        [&] { return connections(session).size() == 1 && connections(session)[0]["role"] == "consumer"; }));
    push(session, "color",
         {{"text", R"({"timestamp":1000,"algorithm":"linear","alphas":[[1,2,3]],"betas":[[0.5,0.5,0.5]]})"}});
    // Valid JSON that lacks the other fields still has to come out as an error, not as a partly
    // filled calibration.
    push(session, "color", {{"text", R"({"algorithm":"linear"})"}});
    ASSERT_TRUE(got.wait_for(2));
    std::lock_guard lock(got.mutex);
    ASSERT_TRUE(got.results[0].has_value()) << got.results[0].error();
    EXPECT_EQ(got.results[0].value().algorithm, "linear");
    EXPECT_FALSE(got.results[1].has_value());
}

TEST_F(SensorDataRelayClients, AFailedConnectionIsReportedOnceAsText) {
    // A port that was just free and has no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the system choose a free port. Its number is read back and the socket closed,
    // so that a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    ::close(fd);

    collected_t<korvane::schemas::sensor_frame_t> got;
    {
        korvane::sensor_data_receiver_t<korvane::schemas::sensor_frame_t> receiver(
            io.context, site("tracking_data_relay", port), new_id(), "tracking");
        receiver.run([&](auto result) { got(std::move(result)); });
        ASSERT_TRUE(got.wait_for(1));
        // Leaves time for a second report, which the exact count below would reveal. The receiver
        // is destroyed before the results are checked.
        std::this_thread::sleep_for(1500ms);
    }
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.results.size(), 1u);
    ASSERT_FALSE(got.results[0].has_value());
    // rfind() from position 0 can only match at the start, so this asks whether the error text
    // begins with "connect".
    EXPECT_EQ(got.results[0].error().rfind("connect", 0), 0u) << got.results[0].error();

    korvane::sensor_data_sender_t sender(io.context.get_executor(), new_id(), "joy", "s", false,
                                         site("", port), std::nullopt, false, false);
    sender.run();
    ASSERT_TRUE(eventually([&] { return sender.failed(); }));
    EXPECT_FALSE(sender.succeeded());
    // Nothing is asserted about these two calls; they only have to return normally on a sender
    // that has already failed.
    sender.send(nlohmann::json{{"x", 1}});
    sender.close(true);
}

} // namespace
