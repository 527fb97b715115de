/*
 * Drives websocket_client_t against a local site server whose relay is scripted over HTTP, and
 * checks what the client's owner hears and which requests the relay logged. A test posts a camera
 * spec, makes a client on the shared io thread, calls run, then polls with a timeout until frames
 * or failures appear in owner_t. Callbacks arrive on another thread, so recorded results are read
 * under the owner's mutex. The camera has to be posted before run, because the relay answers from
 * that spec. The queue fixture adds a message queue that the test itself fills, while the
 * websocket still carries the requests and replies.
 */
#include "videotools/my_rtsp/relay_client/websocket_client.hpp"

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/rtp_packets.hpp"
#include "support/site_server.hpp"
#include "support/trace_capture.hpp"

#include <arpa/inet.h>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using my_rtsp::websocket_client_t;
using namespace std::chrono_literals;
using testing::HasSubstr;
using frame_t = std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>;

// What the client's owner heard.
struct owner_t {
    // Guards announces, failures and frames, which the callbacks write while the test thread reads
    // them. It is not recursive, so code that holds it must not call num_frames or failure_texts.
    std::mutex mutex;
    int announces = 0;
    std::vector<std::string> failures;
    std::vector<frame_t> frames;
    // Read when announce's callback builds the sink, so a test has to change it before run. When
    // false, the sink is returned without on_failure.
    bool sink_has_on_failure = true;
    // Runs after a frame is stored and with the mutex released. It is read without the lock, so
    // set it before run.
    std::function<void()> inside_sink;

    websocket_client_t::announce_t announce() {
        return [this](const my_rtsp::sdp_t&) {
            std::lock_guard lock(mutex);
            ++announces;
            my_rtsp::rtsp_packet_sink_t sink;
            // The inner scope ends the lock before inside_sink runs. A hook that calls num_frames
            // would otherwise deadlock on the same mutex, and one that throws still leaves its
            // frame recorded.
            sink.on_packets = [this](frame_t frame) {
                {
                    std::lock_guard lock(mutex);
                    frames.push_back(std::move(frame));
                }
                if (inside_sink)
                    inside_sink();
            };
            if (sink_has_on_failure)
                sink.on_failure = [this](const std::string& text) {
                    std::lock_guard lock(mutex);
                    failures.push_back("sink " + text);
                };
            return sink;
        };
    }
    websocket_client_t::failure_callback_t on_failure() {
        // The "client " prefix, against "sink " above, lets a test tell which of the two callbacks
        // received a failure.
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            failures.push_back("client " + text);
        };
    }
    // Runs f under the lock and returns its result by value, so copies such as the failure list
    // can be inspected after the lock is gone. f must return a value that does not refer into the
    // owner.
    template <class F> auto read(F&& f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
    std::size_t num_frames() {
        return read([](owner_t& o) { return o.frames.size(); });
    }
    std::vector<std::string> failure_texts() {
        return read([](owner_t& o) { return o.failures; });
    }
};

nlohmann::json two_media() {
    auto video = korvane::test::make_medium("H264");
    video.kind = my_rtsp::sdp_t::medium_t::kind_t::video;
    auto audio = korvane::test::make_medium("MPEG4-GENERIC", {}, 48000);
    audio.kind = my_rtsp::sdp_t::medium_t::kind_t::audio;
    nlohmann::json j{{"control_str", "*"}, {"media", {video, audio}}};
    // The second medium's index has to equal its position in the array. A test below changes it to
    // 3 and expects the describe step to fail.
    j["media"][1]["index"] = 1;
    return j;
}

// Encodes three bytes as four characters and pads a short tail with '='. The bytes {0, 0x80} give
// n = 0x008000, whose 6-bit groups are 0, 8 and 0, so the result is "AIA=". Empty input gives an
// empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// Builds a relay record: one byte with the stream index, then the RTP packet. The sequence and
// timestamp decide loss counting and frame grouping, while the three payload bytes stay the same
// in every record.
std::vector<std::uint8_t> rtp_record(std::uint8_t stream, std::uint16_t sequence, std::uint32_t timestamp) {
    auto bytes = korvane::test::make_rtp_packet(sequence, timestamp, {0x41, 0x9a, 0x01}).data;
    bytes.insert(bytes.begin(), stream);
    return bytes;
}

// Gives each test a reset relay, an owner that records callbacks and an io thread. Clients from
// make are kept until the fixture is destroyed, so they are closed even when an ASSERT leaves the
// test early.
class WebsocketClient : public testing::Test {
protected:
    void SetUp() override {
        site().reset();
        site().control("POST", "stream_relay/reset", "{}");
    }
    void TearDown() override { site().control("POST", "stream_relay/reset", "{}"); }

    static korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }

    void camera(nlohmann::json spec) { site().control("POST", "stream_relay/camera", spec.dump()); }

    // Builds the config for one camera; the name becomes the last path segment, as in
    // /api/rtsp/cameras/cam1. The token is captured by value, so the getter stays valid after this
    // returns, and nullopt makes it yield no bearer token.
    korvane::server_config_t parameters(const std::string& camera_name,
                                        std::optional<std::string> token = "tok") {
        korvane::server_config_t config("127.0.0.1", korvane::server_config_t::protocol_t::http, "api",
                                        std::to_string(site().port()));
        config.bearer_token_getter = [token] { return token; };
        return config / korvane::url_t::path_t{"rtsp", "cameras", camera_name};
    }

    std::shared_ptr<websocket_client_t>
    make(korvane::server_config_t config, bool use_queue = false,
         std::optional<websocket_client_t::media_kind_t> kind = std::nullopt,
         websocket_client_t::options_t options = {}) {
        auto client = std::make_shared<websocket_client_t>(io.context, std::move(config), owner.announce(),
                                                           owner.on_failure(), kind, use_queue, options);
        // Keeps a reference for the destructor. A test that drops its own pointer therefore does
        // not destroy the client.
        clients.push_back(client);
        return client;
    }

    // Asks the relay for its log of connections. Each call is a new HTTP request, so two calls in
    // one expression may see different states.
    nlohmann::json connections() {
        return nlohmann::json::parse(site().control("GET", "stream_relay", ""))["connections"];
    }

    // Closes the clients before any member goes away. Members are then destroyed in reverse order:
    // clients, io, owner. The owner has to be declared first because the callbacks hold its
    // address.
    ~WebsocketClient() override {
        for (auto& client : clients)
            client->close();
    }

    owner_t owner;
    korvane::test::io_thread_t io;
    std::vector<std::shared_ptr<websocket_client_t>> clients;
};

TEST_F(WebsocketClient, DescribesStartsAndDeliversOneFramePerTimestamp) {
    // A frame leaves its pool when a later timestamp arrives on the same stream. Here 4000
    // releases the two packets of 1000, then 9 releases stream 1's 5, then 7000 releases 4000,
    // which fixes the order checked below.
    std::vector<std::string> records;
    // Stream 0: 1000 twice, then 4000; stream 1 interleaved; a sender report of stream 0.
    for (const auto& r : {rtp_record(0, 1, 1000), rtp_record(1, 70, 5), rtp_record(0, 2, 1000),
                          rtp_record(0, 3, 4000), rtp_record(1, 71, 9), rtp_record(0, 5, 7000)})
        records.push_back(base64(r));
    auto report = korvane::test::make_sender_report(1ull << 32, 0);
    report.insert(report.begin(), 0);
    // The report goes in front of the packets, so it has been read before the first frame is built
    // and that frame can carry an ntp_timestamp.
    records.insert(records.begin(), base64(report));
    camera({{"name", "cam1"},
            {"description", two_media()},
            {"records", records},
            {"authorization", "Bearer tok"}});

    auto client = make(parameters("cam1"));
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 3; }, 10s));
    owner.read([](owner_t& o) {
        // Stream 0's 1000 and 4000, stream 1's 5; 7000 and 9 wait in their pools.
        EXPECT_EQ(o.frames.size(), 3u);
        // EXPECT_EQ does not stop the lambda, so this guard keeps the indexing below in range. An
        // ASSERT would not compile here, since the lambda returns int.
        if (o.frames.size() < 3)
            return 0;
        EXPECT_EQ(o.frames[0]->size(), 2u);
        EXPECT_EQ(o.frames[0]->front().header.timestamp, 1000u);
        EXPECT_TRUE(o.frames[0]->front().ntp_timestamp);
        EXPECT_EQ(o.frames[1]->front().stream_index, 1u);
        EXPECT_EQ(o.frames[2]->front().header.timestamp, 4000u);
        EXPECT_EQ(o.announces, 1);
        return 0;
    });
    // Stream 0 carries sequences 1, 2, 3 and 5, so 4 counts as lost. Stream 1's 70 and 71 have no
    // gap.
    EXPECT_EQ(client->total_lost_packets(), 1u);
    const auto seen = connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/api/rtsp/cameras/cam1");
    EXPECT_EQ(seen[0]["requests"], (nlohmann::json{"describe", "start 0 1"}));
    EXPECT_EQ(seen[0]["authorization"], "Bearer tok");
    EXPECT_TRUE(seen[0]["extensions"].is_null());
    EXPECT_TRUE(seen[0]["protocol"].is_null());
    // The upgrade passed the strict wire check (its Host included).
    bool upgrade_logged = false;
    for (const auto& entry : site().requests())
        if (entry.dump().find("/api/rtsp/cameras/cam1") != std::string::npos) {
            upgrade_logged = true;
            EXPECT_FALSE(entry.contains("reason")) << entry.dump();
        }
    EXPECT_TRUE(upgrade_logged);
    EXPECT_TRUE(owner.failure_texts().empty());
}

// Audio is the second medium, so the client has to ask for "start 1", and records marked 1 must
// reach it although it is the sole stream started. Timestamp 2 releases the frame of timestamp 1.
TEST_F(WebsocketClient, StartsOnlyTheWantedKindButRoutesByPosition) {
    camera({{"name", "cam1"},
            {"description", two_media()},
            {"records", {base64(rtp_record(1, 1, 1)), base64(rtp_record(1, 2, 2))}}});
    auto client = make(parameters("cam1"), false, websocket_client_t::media_kind_t::audio);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 1; }, 10s));
    EXPECT_EQ(connections()[0]["requests"][1], "start 1");
}

// Every failure the owner hears, once, and with the step that failed.
TEST_F(WebsocketClient, ReportsTheFirstFailureOfEachStep) {
    // A valid description apart from one index: the medium at position 1 claims index 3.
    auto shifted = two_media();
    shifted["media"][1]["index"] = 3;
    struct case_t {
        std::string name;
        nlohmann::json camera;
        std::string failure;
    };
    // The first three cases break the description, the next three break reading after start, and
    // the last fails before any request. A short record has one byte after the stream index, and
    // stream 2 is out of range because two media allow 0 and 1.
    const std::vector<case_t> cases = {
        {"not json", {{"description", "this is not json"}}, "websocket_client_t describe: "},
        {"invalid", {{"description", {{"media", 3}}}}, "websocket_client_t describe: "},
        {"index off position", {{"description", shifted}}, "websocket_client_t describe: "},
        {"short record",
         {{"description", two_media()}, {"records", {base64({0, 0x80})}}},
         "websocket_client_t read packet: system/too short"},
        {"stream beyond media",
         {{"description", two_media()}, {"records", {base64(rtp_record(2, 1, 1))}}},
         "websocket_client_t read packet: "},
        {"dropped",
         {{"description", two_media()},
          {"records", {base64(rtp_record(0, 1, 1)), base64(rtp_record(0, 2, 2))}},
          {"drop_after", 2}},
         "websocket_client_t read packet: "},
        {"unknown camera", nlohmann::json::object(), "websocket_client_t websocket handshake: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = c.camera;
        // The relay knows "cam" in every case. Asking for "nobody" makes the handshake itself
        // fail.
        const std::string name = c.name == "unknown camera" ? "nobody" : "cam";
        spec["name"] = "cam";
        camera(spec);
        // The previous client was closed at the end of its round, so its failure is cleared here
        // and does not satisfy the wait below. The comma expression gives read a value to return.
        owner.read([](owner_t& o) { return o.failures.clear(), 0; });
        auto client = make(parameters(name));
        client->run();
        ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
        // Leaves time for a second report of the same failure to show up before the count is
        // checked.
        std::this_thread::sleep_for(50ms);
        const auto failures = owner.failure_texts();
        // The list is known not to be empty, so a mismatch means two or more entries and
        // failures[1] exists. The message is evaluated just when the assertion fails.
        ASSERT_EQ(failures.size(), 1u) << failures[1];
        EXPECT_THAT(failures[0], HasSubstr(c.failure));
        client->close();
    }
}

// The relay accepts the start request and then sends nothing. The lower bound shows that the
// client really waited, and the upper one leaves room for a slow machine around the two seconds.
TEST_F(WebsocketClient, ASilentRelayTimesOutAfterTwoSeconds) {
    camera({{"name", "cam"}, {"description", two_media()}, {"silent_after_start", true}});
    owner.sink_has_on_failure = false;
    auto client = make(parameters("cam"));
    const auto begin = std::chrono::steady_clock::now();
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GT(waited, 1500ms);
    EXPECT_LT(waited, 5s);
    // Without on_failure in the sink, the client's own callback hears it.
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("client websocket_client_t read packet: "));
}

// Closing is not a failure: neither announce nor a failure callback may run, whichever step the
// close interrupts.
TEST_F(WebsocketClient, CloseBeforeTheDescriptionCallsNobody) {
    camera({{"name", "cam"}, {"hold_description", true}});
    {
        // Closed while resolving or connecting: the chain ends, no "describe" goes out.
        auto client = make(parameters("cam"));
        client->run();
        client->close();
    }
    {
        // Closed while the relay holds the reply back.
        auto client = make(parameters("cam"));
        client->run();
        // Waits until a connection has logged one request, the describe, so the close falls while
        // the reply is pending. The loop looks at every connection because the first client may
        // have left one with no requests.
        ASSERT_TRUE(korvane::test::eventually(
            [&] {
                for (const auto& connection : connections())
                    if (connection["requests"].size() == 1)
                        return true;
                return false;
            },
            10s));
        client->close();
    }
    // Callbacks that wrongly survived the close get this long to arrive; without the wait the
    // checks would pass too early.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(owner.read([](owner_t& o) { return o.announces; }), 0);
    EXPECT_TRUE(owner.failure_texts().empty());
    // A second request would be the start, which must not follow a close.
    for (const auto& connection : connections())
        EXPECT_LE(connection["requests"].size(), 1u);
}

// The failure names read_response and not describe, because the reply never arrived to be parsed.
// It goes to the client's callback, since no sink exists until announce has run. The later close
// must not add a second report.
TEST_F(WebsocketClient, ARelayThatClosesBeforeTheDescriptionFailsTheReply) {
    camera({{"name", "cam"}, {"close_before_description", true}});
    auto client = make(parameters("cam"));
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    client->close();
    std::this_thread::sleep_for(100ms);
    const auto failures = owner.failure_texts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("client websocket_client_t read_response: "));
    EXPECT_EQ(owner.read([](owner_t& o) { return o.announces; }), 0);
}

TEST_F(WebsocketClient, ANameThatDoesNotResolveFailsTheResolve) {
    auto config = parameters("cam");
    // The .invalid domain is reserved and never resolves, so the failure comes from the resolver.
    // The wait is longer than elsewhere because a resolver may retry before it gives up.
    config.host = "relay.invalid";
    auto client = make(config);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 20s));
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("websocket_client_t resolve: c-ares/"));
}

// The local queue: the test produces the records, the relay only names the queue.
class WebsocketClientQueue : public WebsocketClient {
protected:
    void SetUp() override {
        WebsocketClient::SetUp();
        // The process id keeps test processes that run at the same time from sharing a queue name.
        name = "korvane_relay_test_" + std::to_string(::getpid());
        // create_only throws when the name exists, so a queue left behind by an earlier run with
        // the same name is removed first.
        boost::interprocess::message_queue::remove(name.c_str());
        queue.emplace(boost::interprocess::create_only, name.c_str(), 64, my_rtsp::max_queue_record_size);
    }
    void TearDown() override {
        // The test's own handle is released before the name is removed. Clients are closed later,
        // in the fixture's destructor.
        queue.reset();
        boost::interprocess::message_queue::remove(name.c_str());
        WebsocketClient::TearDown();
    }
    // Boost's send blocks while the queue is full, so a test that sends more than 64 records needs
    // a client that is reading. Equal priorities keep the records in sending order.
    void send(const std::vector<std::uint8_t>& record) { queue->send(record.data(), record.size(), 0); }

    std::string name;
    std::optional<boost::interprocess::message_queue> queue;
};

TEST_F(WebsocketClientQueue, AcceptedQueueCarriesTheRecords) {
    camera({{"name", "cam"}, {"description", two_media()}, {"ipc_reply", "accepted " + name}});
    auto client = make(parameters("cam"), true);
    client->run();
    // Three logged requests mean that start has gone out. The size check comes first so that [0]
    // is not applied to an empty list.
    ASSERT_TRUE(korvane::test::eventually(
        [&] { return connections().size() == 1 && connections()[0]["requests"].size() == 3; }, 10s));
    send(rtp_record(0, 1, 1000));
    send(rtp_record(0, 2, 2000));
    // The largest record the queue carries arrives whole.
    auto big = rtp_record(0, 3, 3000);
    // Pads the record to exactly the queue's message limit. The sink sees one byte less, because
    // the leading stream index is not part of the packet data.
    big.resize(my_rtsp::max_queue_record_size, 0x5a);
    send(big);
    // Timestamp 4000 is needed to release the large record's frame, which is the third one; its
    // own frame stays in the pool.
    send(rtp_record(0, 4, 4000));
    ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 3; }, 10s));
    owner.read([&](owner_t& o) {
        EXPECT_EQ(o.frames[2]->front().data.size(), my_rtsp::max_queue_record_size - 1);
        return 0;
    });
    EXPECT_EQ(connections()[0]["requests"], (nlohmann::json{"request_ipc", "describe", "start 0 1"}));
    EXPECT_TRUE(owner.failure_texts().empty());
}

TEST_F(WebsocketClientQueue, RepliesOtherThanAcceptedOrDenied) {
    struct case_t {
        std::string reply;
        std::string failure; // empty: streams over the websocket
    };
    // "denied" is the one refusal that falls back to the websocket. A missing name, a second name,
    // a double space or another first word is an invalid reply, while a well-formed name without a
    // queue fails at request_ipc.
    const std::vector<case_t> cases = {
        {"denied", ""},
        {"accepted", "websocket_client_t invalid ipc response: system/"},
        {"accepted q1 q2", "websocket_client_t invalid ipc response: system/"},
        {"accepted  q1", "websocket_client_t invalid ipc response: system/"},
        {"ok q1", "websocket_client_t invalid ipc response: system/"},
        {"accepted korvane_relay_no_such_queue", "websocket_client_t request_ipc: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Resetting in each round makes connections()[0] the current client's connection and not
        // one from an earlier case.
        site().control("POST", "stream_relay/reset", "{}");
        owner.read([](owner_t& o) { return o.failures.clear(), o.frames.clear(), 0; });
        camera({{"name", "cam"},
                {"description", two_media()},
                {"ipc_reply", c.reply},
                {"records", {base64(rtp_record(0, 1, 1)), base64(rtp_record(0, 2, 2))}}});
        auto client = make(parameters("cam"), true);
        client->run();
        if (c.failure.empty()) {
            ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 1; }, 10s));
            EXPECT_EQ(connections()[0]["requests"], (nlohmann::json{"request_ipc", "describe", "start 0 1"}));
            EXPECT_TRUE(owner.failure_texts().empty());
        } else {
            ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
            EXPECT_THAT(owner.failure_texts()[0], HasSubstr(c.failure));
            // After a bad reply the client stops: no describe follows on the websocket.
            EXPECT_EQ(connections()[0]["requests"], (nlohmann::json{"request_ipc"}));
        }
        client->close();
    }
}

TEST_F(WebsocketClientQueue, AMessageOnTheWebsocketAfterStartIsUnexpected) {
    camera({{"name", "cam"},
            {"description", two_media()},
            {"ipc_reply", "accepted " + name},
            {"text_after_start", "surprise"}});
    auto client = make(parameters("cam"), true);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("websocket_client_t unexpected response: system/"));
    // Polling stopped with the failure: records no longer arrive.
    send(rtp_record(0, 1, 1));
    // Had polling gone on, timestamp 2 would have released the frame of timestamp 1, so zero
    // frames shows that the queue is no longer read.
    send(rtp_record(0, 2, 2));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(owner.num_frames(), 0u);
}

// Many frames: stream 0 and 1 alternate, a new timestamp every other record.
std::vector<std::string> many_records(std::size_t n) {
    std::vector<std::string> records;
    // Records 0 to 3 carry timestamp 0, two for each stream, and record 4 starts timestamp 1. With
    // n = 400 each stream has 100 timestamps, of which the last stays in its pool, so 198 frames
    // can be delivered.
    for (std::size_t i = 0; i < n; ++i)
        records.push_back(
            base64(rtp_record(static_cast<std::uint8_t>(i % 2), static_cast<std::uint16_t>(i / 2),
                              static_cast<std::uint32_t>(i / 4))));
    return records;
}

TEST_F(WebsocketClient, CloseFromAnotherThreadStopsDeliveryWhileFramesFlow) {
    camera({{"name", "cam"}, {"description", two_media()}, {"records", many_records(4000)}});
    auto client = make(parameters("cam"));
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 20; }, 10s));
    std::thread closer([&] { client->close(); });
    closer.join();
    // The count is taken once close has returned. From then on no frame may arrive, even if one
    // was being delivered when close was called.
    const auto after_close = owner.num_frames();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(owner.num_frames(), after_close);
    EXPECT_TRUE(owner.failure_texts().empty());
}

TEST_F(WebsocketClient, CloseFromInsideTheSinkEndsDeliveryAtOnce) {
    camera({{"name", "cam"}, {"description", two_media()}, {"records", many_records(400)}});
    auto client = make(parameters("cam"));
    std::weak_ptr<websocket_client_t> weak = client;
    // Runs on the delivering thread, so close is called from within the client's own callback and
    // must not wait for that callback to finish. The hook is set before run because it is read
    // without a lock.
    owner.inside_sink = [&] {
        if (owner.num_frames() == 5)
            if (auto c = weak.lock())
                c->close();
    };
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return owner.num_frames() >= 5; }, 10s));
    std::this_thread::sleep_for(300ms);
    // The fifth frame triggers the close, and the remaining frames of the 400 records must not
    // follow.
    EXPECT_EQ(owner.num_frames(), 5u);
    EXPECT_TRUE(owner.failure_texts().empty());
}

TEST_F(WebsocketClient, AMessageAboveTheReadCapFailsTheRead) {
    // At 5000 bytes the record is over the 4096 set below. The small record before it shows that
    // the limit applies to a single message.
    auto big = rtp_record(0, 1, 1);
    big.resize(5000, 0x11);
    camera({{"name", "cam"},
            {"description", two_media()},
            {"records", {base64(rtp_record(0, 0, 0)), base64(big)}}});
    websocket_client_t::options_t options;
    options.max_message_size = 4096;
    auto client = make(parameters("cam"), false, std::nullopt, options);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("websocket_client_t read packet: "));
}

// Neither client is run, so the trace comes from constructing them. Both ways to authorize are
// covered, the bearer getter and the fixed authorization_token, and both values contain "secret",
// so one search finds either.
TEST_F(WebsocketClient, ItsTraceNamesTheEndpointButNoSecret) {
    const auto traces = korvane::test::traces_while("relay_client/websocket_client.cpp", [&] {
        auto with_token = parameters("cam", std::string("token-secret"));
        auto fixed = parameters("cam", std::nullopt);
        fixed.authorization_token = "Basic fixed-secret";
        make(with_token);
        make(fixed);
    });
    EXPECT_THAT(traces, HasSubstr("127.0.0.1"));
    EXPECT_THAT(traces, HasSubstr("rtsp/cameras/cam"));
    EXPECT_THAT(traces, testing::Not(HasSubstr("secret")));
}

// One byte over the limit is enough. The client has to refuse when it opens the queue, before any
// record is sent, and no describe may follow.
TEST_F(WebsocketClientQueue, AQueueWithLargerMessagesThanTheBufferIsRefused) {
    const std::string large = name + "_large";
    boost::interprocess::message_queue::remove(large.c_str());
    boost::interprocess::message_queue too_large(boost::interprocess::create_only, large.c_str(), 4,
                                                 my_rtsp::max_queue_record_size + 1);
    camera({{"name", "cam"}, {"description", two_media()}, {"ipc_reply", "accepted " + large}});
    auto client = make(parameters("cam"), true);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    boost::interprocess::message_queue::remove(large.c_str());
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("websocket_client_t request_ipc: "));
    EXPECT_EQ(connections()[0]["requests"], (nlohmann::json{"request_ipc"}));
}

TEST_F(WebsocketClient, ExceptionsFromTheOwnersCallbacksFailTheirStep) {
    camera({{"name", "cam"}, {"description", two_media()}, {"records", many_records(40)}});
    {
        SCOPED_TRACE("announce");
        std::vector<std::string> failures;
        std::mutex mutex;
        // Built directly because make would install the owner's announce. It is therefore not in
        // clients and has to be closed by hand, before the local failures and mutex that its
        // callback refers to go out of scope.
        auto client = std::make_shared<websocket_client_t>(
            io.context, parameters("cam"),
            [](const my_rtsp::sdp_t&) -> my_rtsp::rtsp_packet_sink_t {
                throw std::runtime_error("no sink today");
            },
            [&](const std::string& text) {
                std::lock_guard lock(mutex);
                failures.push_back(text);
            },
            std::nullopt, false);
        client->run();
        ASSERT_TRUE(korvane::test::eventually(
            [&] {
                std::lock_guard lock(mutex);
                return !failures.empty();
            },
            10s));
        client->close();
        std::lock_guard lock(mutex);
        EXPECT_EQ(failures[0], "websocket_client_t describe: system/no sink today");
    }
    {
        SCOPED_TRACE("sink");
        // The hook throws after the frame was stored, so one frame is counted. The failure then
        // goes to the sink's on_failure, and delivery ends although 40 records could give 18
        // frames.
        owner.inside_sink = [] { throw std::runtime_error("sink refused"); };
        auto client = make(parameters("cam"));
        client->run();
        ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(owner.failure_texts(),
                  (std::vector<std::string>{"sink websocket_client_t read packet: system/sink refused"}));
        EXPECT_EQ(owner.num_frames(), 1u);
    }
}

TEST_F(WebsocketClient, AConnectThatHangsFailsAtItsDeadline) {
    // A listener whose backlog is full leaves further connection attempts unanswered.
    boost::asio::io_context context;
    // Port 0 lets the system choose a free port, which local_endpoint reports below. No accept is
    // ever called, so completed connections stay in the backlog.
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen(0);
    std::vector<int> fillers;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(acceptor.local_endpoint().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
        // The sockets are non-blocking so that connect returns at once even when the backlog is
        // full. Its result is ignored, and the descriptors stay open so that they keep their
        // places until the client has failed.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    const auto close_fillers = [&] {
        for (const int fd : fillers)
            ::close(fd);
    };
    auto config = parameters("cam");
    config.service = std::to_string(acceptor.local_endpoint().port());
    websocket_client_t::options_t options;
    options.connect_timeout = 300ms;
    auto client = make(config, false, std::nullopt, options);
    const auto begin = std::chrono::steady_clock::now();
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Runs before the checks because GTEST_SKIP returns from the test and would leave the sockets
    // open.
    close_fillers();
    const auto failure = owner.failure_texts()[0];
    // A handshake failure means that the connection was established, so the connect deadline could
    // not be tested on this system.
    if (failure.find("websocket handshake") != std::string::npos)
        GTEST_SKIP() << "this kernel completed the connection anyway: " << failure;
    EXPECT_THAT(failure, HasSubstr("websocket_client_t connect: "));
    EXPECT_LT(waited, 3s);
}

} // namespace
