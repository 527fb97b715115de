/*
 * Tests the websocket client against real peers on loopback: plain, behind TLS, and with name
 * lookups that fail or hang. A fixture runs two io threads; each test gets a recorder for what the
 * callbacks saw, makes a client, runs it and waits for a recorded event or a line logged by the
 * peer. The first part of the configured path picks what the peer does, such as "echo", "bye" or
 * "silent". Callbacks arrive on the io threads, so recorders have their own lock and must outlive
 * the clients. Tests that read captured stderr first wait until the client object is gone.
 */
#include "networking/transport/easy_websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "networking/transport/resolver.hpp"
#include "support/rig.hpp"
#include "support/websocket_peer.hpp"
#include "utils/trace.hpp"

namespace {

using namespace std::chrono_literals;
using korvane::easy_websocket_t;
using korvane::server_config_t;
using korvane::test::websocket_peer_t;
using message_t = easy_websocket_t::message_t;
using result_t = easy_websocket_t::result_t;

// Flattens both kinds of message to their raw bytes, so that tests can compare payloads without
// caring for the kind. Tests that do care use std::get or index() instead.
std::string text_of(const message_t& m) {
    if (const auto* t = std::get_if<easy_websocket_t::text_message_t>(&m))
        return *t;
    const auto& b = std::get<easy_websocket_t::binary_message_t>(m);
    return std::string(b.begin(), b.end());
}

// What a client's callbacks saw.
struct recorder_t {
    // Guards the vectors below. It is not recursive, so a predicate passed to wait() must not call
    // back into the recorder.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<message_t> messages;
    std::vector<easy_websocket_t::error_t> errors;
    std::vector<bool> handshakes;
    // Pushed under the same lock as the event itself, so error_times[i] belongs to errors[i] and
    // handshake_times[i] to handshakes[i].
    std::vector<std::chrono::steady_clock::time_point> error_times, handshake_times;
    std::vector<std::vector<message_t>> opening;    // returned by the n-th handshake callback
    // Set it before run(): it is read on the io threads without the lock.
    std::function<void(const result_t&)> on_result; // runs inside the callback

    easy_websocket_t::callback_t callback() {
        return [this](result_t result) {
            // Runs before the lock is taken, so the hook may block or close the client without
            // holding up wait(). If it throws, the result is not recorded at all.
            if (on_result)
                on_result(result);
            std::lock_guard lock(mutex);
            if (result.has_value())
                messages.push_back(result.value());
            else {
                errors.push_back(result.error());
                error_times.push_back(std::chrono::steady_clock::now());
            }
            changed.notify_all();
        };
    }

    easy_websocket_t::handshake_callback_t handshake_callback() {
        return [this](bool again) {
            std::lock_guard lock(mutex);
            handshakes.push_back(again);
            handshake_times.push_back(std::chrono::steady_clock::now());
            changed.notify_all();
            // The current handshake is already in the list, so the n-th one takes opening[n - 1].
            // With one list prepared, the first handshake returns it and the second, where 1 >= 2
            // is false, returns no messages.
            return opening.size() >= handshakes.size() ? opening[handshakes.size() - 1]
                                                       : std::vector<message_t>{};
        };
    }

    // The predicate runs with the lock held, so it may read every field. Returns false if it still
    // does not hold when the time is up, which callers turn into a test failure.
    template <class Pred> bool wait(Pred pred, std::chrono::milliseconds within = 15s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within, [&] { return pred(*this); });
    }
};

// Owns the peer, the io threads and the recorders. Clients are held only weakly here, so the
// fixture can check that they are destroyed rather than keep them alive itself.
class EasyWebsocket : public testing::Test {
protected:
    // With two threads, handlers can run at the same moment, which brings out ordering mistakes
    // that a single thread would hide. The work guard keeps run() from returning while no client
    // has work pending.
    void SetUp() override {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }

    // The order matters: clients are closed and awaited while the io threads still run, since
    // their last handlers need those threads. Only then is the context stopped and the threads
    // joined.
    void TearDown() override {
        for (auto& client : clients)
            if (auto c = client.lock())
                c->close(false);
        // Every client must go away once closed: nothing may keep it alive.
        for (auto& client : clients) {
            // Each client gets its own 15 s. A test that still holds a shared_ptr here would run
            // into this limit, but locals of the test body are already destroyed.
            auto deadline = std::chrono::steady_clock::now() + 15s;
            while (!client.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(client.expired()) << "a closed client stayed alive";
        }
        guard.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    server_config_t config(const std::string& path, std::optional<std::string> token = {}) {
        server_config_t c("127.0.0.1", server_config_t::protocol_t::http, path, std::to_string(peer.port()));
        // The getter holds its own copy of the token. With none given it returns nullopt, and the
        // request then has no "Authorization" line.
        c.bearer_token_getter = [token] { return token; };
        return c;
    }

    std::shared_ptr<easy_websocket_t> make(server_config_t c, bool reconnect = false,
                                           std::optional<std::string> subprotocol = {}) {
        auto client = easy_websocket_t::create(io, std::move(c), reconnect, std::move(subprotocol));
        // Registered even when the test later calls finish(); by then the weak pointer has simply
        // expired.
        clients.push_back(client);
        return client;
    }

    // Each recorder is a separate heap object, so the returned reference stays valid when a later
    // call makes the vector grow.
    recorder_t& recorder() { return *recorders.emplace_back(std::make_unique<recorder_t>()); }

    // Closes the client and waits until it is gone, so that everything it logs has been written.
    void finish(std::shared_ptr<easy_websocket_t>& client, bool wait_for_send = false) {
        std::weak_ptr<easy_websocket_t> weak = client;
        client->close(wait_for_send);
        // Drops the caller's own pointer, which is why it is taken by reference. Another
        // shared_ptr left elsewhere would keep the client alive and fail the check below.
        client.reset();
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(weak.expired());
    }

    // Declared first and so destroyed last, after the io context and everything that may still
    // hold a connection to it.
    websocket_peer_t peer;
    // Outlive every client, whose callbacks refer to them.
    std::vector<std::unique_ptr<recorder_t>> recorders;
    boost::asio::io_context io;
    // Declared after io because it is built from its executor, and it is also destroyed before it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    std::vector<std::weak_ptr<easy_websocket_t>> clients;
};

// Keeps only lines that end in CR LF: "a\r\nb\r\n" gives "a" and "b", while in "a\r\nb" the
// trailing "b" is left out. A request head ends every line that way, and its closing blank line
// gives an empty string.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the whole line. It is case-sensitive.
bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The peer's "head" path sends back the request head it received as the first message, so the test
// can check the upgrade as it went over the wire.
TEST_F(EasyWebsocket, UpgradeCarriesAuthorizationSubprotocolHostAndTarget) {
    struct case_t {
        std::string path;
        std::optional<std::string> token;
        std::optional<std::string> fixed;
        std::optional<std::string> subprotocol;
        std::string target;
        std::optional<std::string> authorization;
    };
    // The third case sets both a token and a fixed authorization: the fixed value must win. Its
    // path "/head//x/" must also arrive as "/head/x", with the doubled and trailing slashes gone.
    const std::vector<case_t> cases{
        {"head", std::nullopt, std::nullopt, std::nullopt, "/head", std::nullopt},
        {"head/a/b", "tok-1", std::nullopt, "chat", "/head/a/b", "Bearer tok-1"},
        {"/head//x/", "tok-2", "Basic Zm9vOmJhcg==", "korvane-test", "/head/x", "Basic Zm9vOmJhcg=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto cfg = config(c.path, c.token);
        cfg.authorization_token = c.fixed;
        auto& seen = recorder();
        auto client = make(cfg, false, c.subprotocol);
        client->run(seen.callback(), {});
        // Waiting for a message or an error lets a refused connection fail the test at once, not
        // after the full wait.
        ASSERT_TRUE(seen.wait([](auto& r) { return !r.messages.empty() || !r.errors.empty(); }));
        ASSERT_EQ(seen.errors.size(), 0u) << seen.errors[0].step;
        const auto lines = split_lines(text_of(seen.messages[0]));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "GET " + c.target + " HTTP/1.1");
        // Not the scheme's default port: "Host" carries it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Host: 127.0.0.1:" + std::to_string(peer.port())),
                  1);
        if (c.authorization) {
            EXPECT_TRUE(has_line(lines, "Authorization: " + *c.authorization));
        } else {
            // A missing value must leave the header out altogether, not send it empty, so the
            // search is for the bare name.
            EXPECT_FALSE(has_line(lines, "Authorization:"));
        }
        if (c.subprotocol) {
            EXPECT_TRUE(has_line(lines, "Sec-WebSocket-Protocol: " + *c.subprotocol));
        } else {
            EXPECT_FALSE(has_line(lines, "Sec-WebSocket-Protocol:"));
        }
        client->close(false);
    }
}

TEST_F(EasyWebsocket, OpeningMessagesFirstThenQueuedInOrderUnaltered) {
    // Every byte value from 0 to 255 once, so that any conversion or cut at a particular byte
    // shows.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes.push_back(static_cast<char>(i));
    // The explicit length 10 (3 + 1 + 6) keeps the embedded NUL, at which a plain C string would
    // end. The escapes are UTF-8 sequences of two and three bytes.
    const std::string text = std::string("nul\0inside", 10) + " \xc3\xa9\xe2\x82\xac end";
    auto& seen = recorder();
    // The second list belongs to a second handshake. Only one is expected here, so "again" must
    // not turn up among the messages.
    seen.opening = {{message_t(std::string("hello")), message_t(std::string("world"))},
                    {message_t(std::string("again"))}};
    auto client = make(config("echo"));
    // Queued before the first connection: they follow the opening messages.
    client->send(message_t(text), std::nullopt, false);
    client->send(message_t(easy_websocket_t::binary_message_t(all_bytes.begin(), all_bytes.end())),
                 std::nullopt, false);
    client->send(message_t(std::string("third")), std::nullopt, false);
    client->run(seen.callback(), seen.handshake_callback());
    // Two opening messages and three queued ones, each echoed once, make five.
    ASSERT_TRUE(seen.wait([](auto& r) { return r.messages.size() >= 5; }));
    ASSERT_EQ(seen.handshakes, std::vector<bool>{false});
    ASSERT_EQ(seen.messages.size(), 5u);
    EXPECT_EQ(std::get<std::string>(seen.messages[0]), "hello");
    EXPECT_EQ(std::get<std::string>(seen.messages[1]), "world");
    EXPECT_EQ(std::get<std::string>(seen.messages[2]), text);
    ASSERT_EQ(seen.messages[3].index(), 0u) << "binary stays binary";
    EXPECT_EQ(text_of(seen.messages[3]), all_bytes);
    EXPECT_EQ(std::get<std::string>(seen.messages[4]), "third");
    // Checks the kinds on the server's side too, since an echo alone would not show which frame
    // type was sent. Field 2 of a "recv" event is the kind.
    ASSERT_TRUE(peer.wait_events("recv", 5));
    EXPECT_EQ(peer.events("recv")[3][2], "binary");
    EXPECT_EQ(peer.events("recv")[2][2], "text");
    client->close(false);
}

TEST_F(EasyWebsocket, ServerCloseIsReportedAndReconnectsWithoutNewLookup) {
    // Turns on the trace line that on_resolve writes, which is how the lookups are counted further
    // down.
    trace2_set_flags(trace2_flag_selector_t{"easy_websocket.cpp", "on_resolve", 1, 0, 2147483648u}, true);
    testing::internal::CaptureStderr();
    auto& seen = recorder();
    auto client = make(config("bye"), true);
    client->run(seen.callback(), seen.handshake_callback());
    // Kept in a variable and asserted later: an assertion here would leave the test with stderr
    // still captured and the trace flag still on.
    const bool reconnected = seen.wait([](auto& r) { return r.handshakes.size() >= 2 && !r.errors.empty(); });
    finish(client);
    const std::string log = testing::internal::GetCapturedStderr();
    trace2_set_flags(trace2_flag_selector_t{"easy_websocket.cpp", "on_resolve", 1, 0, 2147483648u}, false);
    ASSERT_TRUE(reconnected);

    const auto& error = seen.errors[0];
    EXPECT_EQ(error.step, "read");
    EXPECT_EQ(error.ec, boost::beast::websocket::error::closed);
    ASSERT_TRUE(error.reason.has_value());
    EXPECT_EQ(error.reason->code, 1001);
    EXPECT_EQ(error.reason->reason, "bye");
    EXPECT_EQ(seen.handshakes[0], false);
    EXPECT_EQ(seen.handshakes[1], true);
    // Runs from the reported failure to the second handshake, so it covers the 1 s reconnect wait
    // and the new connection. The lower bound leaves 100 ms for the recording of the two times.
    const auto wait = seen.handshake_times[1] - seen.error_times[0];
    EXPECT_GE(wait, 900ms);
    EXPECT_LT(wait, 5s);

    // Dots and brackets are escaped because the address and the close reason must match literally.
    // "reconnec" is spelled as the client logs it, and the group captures the time since the last
    // activity.
    const std::regex line("websocket ws://127\\.0\\.0\\.1:" + std::to_string(peer.port()) +
                          "/bye failed during read: [^/\\n]+/[^\\n]+ reconnec: 1 reason: 1001\\(bye\\) "
                          "last activity: (\\d+)ms");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    EXPECT_LT(std::stoi(match[1]), 1000);
    // One lookup for both connections.
    std::size_t lookups = 0;
    // Stepping one character past each hit lets find() move on to the next one. A second lookup
    // would log another address line and raise the count to 2.
    for (std::size_t at = 0; (at = log.find("address: 127.0.0.1:", at)) != std::string::npos; ++at)
        ++lookups;
    EXPECT_EQ(lookups, 1u) << log;
    EXPECT_TRUE(peer.wait_events("open", 2));
}

TEST_F(EasyWebsocket, SilentServerFailsReadWithTimeout) {
    auto& seen = recorder();
    auto client = make(config("silent"));
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
    const auto start = seen.handshake_times[0];
    // The read must fail by the client's own timeout, so this wait is longer than the default 15
    // s. The time is measured from the handshake, not from run().
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.errors.empty(); }, 20s));
    EXPECT_EQ(seen.errors[0].step, "read");
    EXPECT_EQ(seen.errors[0].ec, boost::beast::error::timeout);
    EXPECT_GE(seen.error_times[0] - start, 4s);
    // Without reconnecting, a failure is final, and failed() reports it.
    EXPECT_TRUE(client->failed());
    client->close(false);
}

TEST_F(EasyWebsocket, CloseWithWaitWritesTheWholeQueueThenCloses1000) {
    auto& seen = recorder();
    auto client = make(config("sink"));
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
    const std::string big(50000, 'b');
    // Forty messages of about 50 kB, some 2 MB in all, are unlikely to be written before close()
    // is called. They stay below the queue's bound, so no send has to wait.
    for (int i = 0; i < 40; ++i)
        client->send(message_t(std::to_string(i) + big), std::nullopt, false);
    client->close(true);
    ASSERT_TRUE(peer.wait_line([](const std::string& l) { return l.rfind("closed 1 ", 0) == 0; }));
    const auto received = peer.events("recv");
    ASSERT_EQ(received.size(), 40u);
    // The number in front makes each payload different, so comparing by index checks order as well
    // as content. Field 3 of a "recv" event is the payload in hex.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(received[i][3], websocket_peer_t::hex(std::to_string(i) + big)) << i;
    EXPECT_EQ(peer.events("closed")[0][2], "1000");
}

TEST_F(EasyWebsocket, CloseWithoutWaitClosesAtOnce) {
    auto& seen = recorder();
    auto client = make(config("sink"));
    // Queued before run(), so that all 60 are waiting when the connection opens and an unwanted
    // flush would be plain to see.
    for (int i = 0; i < 60; ++i)
        client->send(message_t(std::to_string(i)), std::nullopt, false);
    // Closing from the handshake callback: the first write starts after the close was asked for,
    // so nothing but that write may reach the server.
    std::weak_ptr<easy_websocket_t> weak = client;
    // The callback captures a weak pointer because the client may hold on to its callbacks: a
    // shared one could then make a cycle and keep the client alive.
    client->run(seen.callback(), [&, weak](bool) {
        weak.lock()->close(false);
        return std::vector<message_t>{};
    });
    ASSERT_TRUE(peer.wait_line([](const std::string& l) { return l.rfind("closed 1 ", 0) == 0; }));
    EXPECT_LE(peer.events("recv").size(), 1u);
    EXPECT_EQ(peer.events("closed")[0][2], "1000");
    // Closed: a send returns at once, even on a full queue and without a wait time.
    for (int i = 0; i < 300; ++i)
        client->send(message_t(std::string("late")), std::nullopt, false);
}

TEST_F(EasyWebsocket, CloseFromInsideTheCallbackNeitherBlocksNorRecurses) {
    auto& seen = recorder();
    auto client = make(config("echo"));
    std::atomic<int> calls{0};
    std::weak_ptr<easy_websocket_t> weak = client;
    // Closes on the io thread that is making the delivery. If close() waited there for the running
    // delivery to end, it would wait for itself.
    seen.on_result = [&](const result_t&) {
        if (++calls == 1)
            weak.lock()->close(false);
    };
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
    for (int i = 0; i < 5; ++i)
        client->send(message_t(std::to_string(i)), std::nullopt, false);
    // Five echoes could arrive, but the first one closes the client. The peer's log is used
    // because the client reports nothing after close.
    ASSERT_TRUE(peer.wait_line([](const std::string& l) { return l.rfind("closed 1 ", 0) == 0; }));
    client.reset();
    std::this_thread::sleep_for(200ms); // room for a wrong late delivery
    EXPECT_EQ(calls, 1);
}

TEST_F(EasyWebsocket, CloseFromAnotherThreadWaitsForTheRunningDelivery) {
    auto& seen = recorder();
    auto client = make(config("echo"));
    // "inside" tells the test that a delivery has begun, and "release" lets it end, so the overlap
    // with close() does not depend on timing.
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    std::atomic<bool> delivering{false};
    std::atomic<int> after_close{0};
    std::atomic<bool> closed{false};
    seen.on_result = [&](const result_t&) {
        // The flag is set only after close() has returned, so a call that sees it is a delivery
        // made too late.
        if (closed)
            ++after_close;
        // exchange() lets only the first delivery through. A second set_value() on the same
        // promise would throw.
        if (!delivering.exchange(true)) {
            inside.set_value();
            released.wait();
        }
    };
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
    for (int i = 0; i < 20; ++i)
        client->send(message_t(std::to_string(i)), std::nullopt, false);
    inside.get_future().wait();
    // Runs on its own thread because close() is expected to block until the delivery is released,
    // and the test thread is the one that releases it.
    auto closer = std::async(std::launch::async, [&] {
        client->close(false);
        closed = true;
    });
    // A timeout is the wanted outcome: close() must still be waiting while the callback is held.
    EXPECT_EQ(closer.wait_for(200ms), std::future_status::timeout) << "close returned during a delivery";
    release.set_value();
    closer.get();
    ASSERT_TRUE(peer.wait_line([](const std::string& l) { return l.rfind("closed 1 ", 0) == 0; }));
    EXPECT_EQ(after_close, 0);
}

TEST_F(EasyWebsocket, CloseDuringTheReconnectWaitStopsTheAttempt) {
    auto& seen = recorder();
    auto client = make(config("bye"), true);
    client->run(seen.callback(), seen.handshake_callback());
    // With reconnect on, the first error means that the client is now in its wait before the next
    // attempt.
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.errors.empty(); }));
    client->close(false);
    // Past the 1 s wait, with margin: no second connection.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(peer.events("open").size(), 1u);
    EXPECT_EQ(seen.handshakes.size(), 1u);
}

TEST_F(EasyWebsocket, FullQueueDropsWaitsOrDropsTheOldest) {
    auto& seen = recorder();
    auto client = make(config("echo"));
    // Nothing is written before run(), so the queue fills in a known way: 101 messages, "0" to
    // "100", are accepted, and the next send with a zero wait is dropped.
    for (int i = 0; i < 101; ++i)
        client->send(message_t(std::to_string(i)), std::chrono::microseconds(0), false);
    client->send(message_t(std::string("dropped")), std::chrono::microseconds(0), false);
    client->send(message_t(std::string("newest")), std::chrono::microseconds(0), true); // drops "0"
    // With no wait time given, the send blocks until there is room. That comes only once run()
    // connects and starts writing, so it needs a thread of its own.
    auto blocked = std::async(std::launch::async,
                              [&] { client->send(message_t(std::string("waited")), std::nullopt, false); });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout) << "a send on a full queue did not wait";
    client->run(seen.callback(), seen.handshake_callback());
    blocked.get();
    // "1" to "100" make 100, then "newest" and "waited": 102 messages.
    ASSERT_TRUE(seen.wait([](auto& r) { return r.messages.size() >= 102; }));
    std::vector<std::string> expected;
    for (int i = 1; i < 101; ++i)
        expected.push_back(std::to_string(i));
    expected.push_back("newest");
    expected.push_back("waited");
    std::vector<std::string> got;
    for (const auto& m : seen.messages)
        got.push_back(text_of(m));
    EXPECT_EQ(got, expected);
    client->close(false);
}

TEST_F(EasyWebsocket, ManySendersAgainstAFullQueue) {
    auto& seen = recorder();
    auto client = make(config("echo"));
    client->run(seen.callback(), seen.handshake_callback());
    // 1200 messages in all, far more than the queue holds, so the senders have to wait for room
    // again and again.
    constexpr int senders = 4, each = 300;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < each; ++i)
                client->send(message_t(std::to_string(s) + ":" + std::to_string(i)), std::nullopt, false);
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(seen.wait([](auto& r) { return r.messages.size() >= senders * each; }, 60s));
    // next[s] is the number expected from sender s. Messages of different senders may interleave
    // freely, but "2:7" must follow "2:6".
    std::vector<int> next(senders, 0);
    for (const auto& m : seen.messages) {
        const auto text = text_of(m);
        const int s = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[s]++) << "one sender's order is kept";
    }
    client->close(false);
}

TEST_F(EasyWebsocket, RefusedUpgradeFailsHandshakeAndLaterSendsReturnAtOnce) {
    testing::internal::CaptureStderr();
    auto& seen = recorder();
    auto client = make(config("refuse"));
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.errors.empty(); }));
    EXPECT_EQ(seen.errors[0].step, "handshake");
    // The close reason comes from a websocket close frame, and a refused upgrade never gets that
    // far.
    EXPECT_FALSE(seen.errors[0].reason.has_value());
    EXPECT_TRUE(client->failed());
    // 300 is well above the 101 that fit in the queue. If a failed client still made senders wait
    // for room, this loop would hang.
    for (int i = 0; i < 300; ++i)
        client->send(message_t(std::string("nobody writes this")), std::nullopt, false);
    finish(client);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed during handshake: "), std::string::npos) << log;
    // With no close reason and no activity on an open connection, the log shows "-" in both
    // places.
    EXPECT_NE(log.find("reconnec: 0 reason: - last activity: -ms"), std::string::npos) << log;
    EXPECT_TRUE(seen.handshakes.empty());
}

TEST_F(EasyWebsocket, MessageAboveTheSizeLimitFailsTheRead) {
    // The limit itself is still allowed: with a limit of 1000, a message of 1000 bytes is
    // delivered and one of 1001 fails the read. The peer sends as many bytes as the path asks for.
    for (const auto& [size, fits] : std::vector<std::pair<int, bool>>{{1000, true}, {1001, false}}) {
        SCOPED_TRACE(size);
        auto& seen = recorder();
        auto client = make(config("big/" + std::to_string(size)));
        // Set before run(), so that it is in place when the first message arrives.
        client->set_max_message_size(1000);
        client->run(seen.callback(), seen.handshake_callback());
        ASSERT_TRUE(seen.wait([](auto& r) { return !r.messages.empty() || !r.errors.empty(); }));
        if (fits) {
            ASSERT_EQ(seen.messages.size(), 1u);
            EXPECT_EQ(text_of(seen.messages[0]), std::string(1000, 'Z'));
        } else {
            ASSERT_EQ(seen.errors.size(), 1u);
            EXPECT_EQ(seen.errors[0].step, "read");
            EXPECT_EQ(seen.errors[0].ec, boost::beast::websocket::error::message_too_big);
        }
        client->close(false);
    }
}

TEST_F(EasyWebsocket, BadAuthorizationFailsTheHandshakeAndReconnectGoesOn) {
    struct case_t {
        const char* name;
        std::function<std::optional<std::string>()> getter;
    };
    // Three ways to have no usable token: the getter throws, there is no getter at all, or the
    // token holds a line break. In a header value that would end the line and turn the rest into a
    // header of its own.
    const std::vector<case_t> cases{
        {"throwing getter",
         []() -> std::optional<std::string> { throw std::runtime_error("no token today"); }},
        {"empty getter", {}},
        {"refused token", [] { return std::optional<std::string>("two words\r\nX-Injected: 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config("echo");
        cfg.bearer_token_getter = c.getter;
        auto& seen = recorder();
        auto client = make(cfg, true);
        client->run(seen.callback(), seen.handshake_callback());
        // Two errors show that the first failure did not end the client: it waited and tried
        // again.
        ASSERT_TRUE(seen.wait([](auto& r) { return r.errors.size() >= 2; }));
        // Once closed it reports nothing more, so the record holds still.
        client->close(false);
        EXPECT_EQ(seen.errors[0].step, "handshake");
        EXPECT_EQ(seen.errors[1].step, "handshake");
        EXPECT_GE(seen.error_times[1] - seen.error_times[0], 900ms);
        EXPECT_TRUE(seen.handshakes.empty());
    }
    // No attempt in any of the three cases got as far as an open websocket at the peer.
    EXPECT_TRUE(peer.events("open").empty());
}

TEST_F(EasyWebsocket, ThrowingCallbacksFailTheirStep) {
    {
        SCOPED_TRACE("message callback");
        testing::internal::CaptureStderr();
        auto& seen = recorder();
        std::atomic<int> calls{0};
        // Call 1 gets the echoed message and throws, which fails the read. Call 2 gets that
        // failure and throws as well.
        seen.on_result = [&](const result_t& r) {
            ++calls;
            if (r.has_value() || calls > 1)
                throw std::runtime_error("callback broke");
        };
        auto client = make(config("echo"));
        client->run(seen.callback(), seen.handshake_callback());
        ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
        client->send(message_t(std::string("one")), std::nullopt, false);
        // The message's delivery threw; the failure's delivery throws too, and is only logged. The
        // failed flag is up before the failure is delivered, so the wait is for both.
        ASSERT_TRUE(peer.wait_line([](const std::string& l) { return l.rfind("recv", 0) == 0; }));
        // Polls because the recorder sees nothing here: the hook throws before the result is
        // stored, so waiting on it would run out the time.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while ((!client->failed() || calls < 2) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(client->failed());
        finish(client);
        // The throw from the failure's own delivery must not be reported to the callback in turn,
        // which would make a third call.
        EXPECT_EQ(calls, 2);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("callback broke"), std::string::npos) << log;
        EXPECT_NE(log.find("failed during read: "), std::string::npos) << log;
    }
    {
        SCOPED_TRACE("handshake callback");
        auto& seen = recorder();
        auto client = make(config("echo"));
        client->run(seen.callback(),
                    [](bool) -> std::vector<message_t> { throw std::runtime_error("no opening"); });
        ASSERT_TRUE(seen.wait([](auto& r) { return !r.errors.empty(); }));
        // The opening messages come from this callback, so its exception counts as a failed
        // handshake and goes to the result callback.
        EXPECT_EQ(seen.errors[0].step, "handshake");
        EXPECT_TRUE(client->failed());
        client->close(false);
    }
}

TEST_F(EasyWebsocket, TracesShowTextLengthsNeverContents) {
    trace2_set_flags(trace2_flag_selector_t{"easy_websocket.cpp", nullptr, 1, 0, 2147483648u}, true);
    testing::internal::CaptureStderr();
    auto& seen = recorder();
    // The "head" path sends the request back, so the token appears both in what the client sends
    // and in a text it receives. Neither may show in the trace.
    auto client = make(config("head", "bearer-secret"));
    client->run(seen.callback(), seen.handshake_callback());
    client->send(message_t(std::string("text-secret")), std::nullopt, false);
    ASSERT_TRUE(seen.wait([](auto& r) { return r.messages.size() >= 2; }));
    finish(client);
    const std::string log = testing::internal::GetCapturedStderr();
    // Switched off before the checks, so that it is off whichever of them fails.
    trace2_set_flags(trace2_flag_selector_t{"easy_websocket.cpp", nullptr, 1, 0, 2147483648u}, false);
    // Without this check the two below would also pass if nothing had been traced.
    EXPECT_NE(log.find("on_read"), std::string::npos) << "tracing was on";
    EXPECT_EQ(log.find("text-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("bearer-secret"), std::string::npos) << log;
}

// Lookups against a name server on loopback: one that knows nothing of the zone, one that never
// answers.
class EasyWebsocketLookup : public EasyWebsocket {
protected:
    void TearDown() override {
        // Clients are closed and gone first, so none is still looking up a name when the servers
        // change.
        EasyWebsocket::TearDown();
        korvane::resolver_t::set_servers_for_testing("");
    }

    server_config_t named(const std::string& host) {
        server_config_t c(host, server_config_t::protocol_t::http, "echo", std::to_string(peer.port()));
        c.bearer_token_getter = [] { return std::optional<std::string>(); };
        return c;
    }

    korvane::test::rig_t rig;
};

TEST_F(EasyWebsocketLookup, FailedLookupIsRepeatedAtEveryReconnect) {
    // The name server knows only "other.test", so the lookup of "missing.test" gets an answer, but
    // a failure.
    const auto dns = rig.start("dnsmasq", {"--record", "other.test=127.0.0.1"});
    korvane::resolver_t::set_servers_for_testing("127.0.0.1:" + dns.at("port"));
    auto& seen = recorder();
    auto client = make(named("missing.test"), true);
    client->run(seen.callback(), seen.handshake_callback());
    ASSERT_TRUE(seen.wait([](auto& r) { return r.errors.size() >= 2; }));
    EXPECT_FALSE(client->failed()) << "still reconnecting";
    // Once closed it reports nothing more, so the record holds still.
    finish(client);
    // Looks at the first two errors only, since more attempts may have failed before finish() took
    // effect.
    for (const auto& e : std::vector(seen.errors.begin(), seen.errors.begin() + 2)) {
        EXPECT_EQ(e.step, "resolve");
        // The category shows that the error came from the lookup itself and not from a later
        // connection step.
        EXPECT_STREQ(e.ec.category().name(), "c-ares");
    }
    EXPECT_GE(seen.error_times[1] - seen.error_times[0], 900ms);
}

TEST_F(EasyWebsocketLookup, CloseBeforeTheLookupAnsweredFailsResolveUnreported) {
    const auto silent = rig.start("silent");
    korvane::resolver_t::set_servers_for_testing("127.0.0.1:" + silent.at("udp_port"));
    testing::internal::CaptureStderr();
    auto& seen = recorder();
    auto client = make(named("waiting.test"));
    client->run(seen.callback(), seen.handshake_callback());
    // The name server stays silent, so the lookup is still pending here and close() has to cancel
    // it.
    client->close(false);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Polls the flag because a closed client calls no callback, so the recorder would have nothing
    // to wait for.
    while (!client->failed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(client->failed());
    finish(client);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed during resolve: c-ares/ARES_ECANCELLED reconnec: 0"), std::string::npos)
        << log;
    EXPECT_TRUE(seen.errors.empty()) << "closed: nobody is told";
}

// wss: the rig's nginx with its private CA in front of a websocket peer. The certificate cases
// and the server name are in tls_client_test.cpp, against both TLS clients.
class EasyWebsocketTls : public EasyWebsocket {
protected:
    // Runs once for the whole suite. The peer comes first because nginx is started with its port,
    // and the certificate variables are set before any test makes a client.
    static void SetUpTestSuite() {
        upstream = new websocket_peer_t;
        rig = new korvane::test::rig_t;
        const auto certs = rig->start("certs");
        nginx = rig->start("nginx", {"--ws-upstream", std::to_string(upstream->port())});
        // Trust only the private CA, and only in this process.
        ::setenv("SSL_CERT_FILE", certs.at("ca").c_str(), 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    // Reverse order of the start: the rig, with nginx, goes before the peer that nginx forwards
    // to.
    static void TearDownTestSuite() {
        delete rig;
        delete upstream;
    }

    server_config_t tls(const std::string& host, const std::string& port, const std::string& path) {
        server_config_t c(host, server_config_t::protocol_t::https, path, port);
        c.bearer_token_getter = [] { return std::optional<std::string>(); };
        return c;
    }

    // Shared by all tests of the suite, so its event log also holds entries from earlier tests.
    static inline websocket_peer_t* upstream = nullptr;
    static inline korvane::test::rig_t* rig = nullptr;
    static inline std::map<std::string, std::string> nginx;
};

TEST_F(EasyWebsocketTls, WssVerifiesChainAndNameThenCarriesMessages) {
    // Counts from what earlier tests left in the shared log. Each round then waits for one more
    // entry and reads the last of them.
    std::size_t closes = upstream->events("closed").size();
    // The certificate has to match a host name in one round and an IP address in the other.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto& seen = recorder();
        auto client = make(tls(host, nginx.at("right_port"), "ws/echo"));
        EXPECT_EQ(client->description().str(), "wss://" + host + ":" + nginx.at("right_port") + "/ws/echo");
        client->run(seen.callback(), seen.handshake_callback());
        client->send(message_t(std::string("over tls")), std::nullopt, false);
        // Includes 0 and 255, so that a text conversion on the way through the proxy would show.
        client->send(message_t(easy_websocket_t::binary_message_t{0, 1, 2, 255}), std::nullopt, false);
        ASSERT_TRUE(seen.wait([](auto& r) { return r.messages.size() >= 2 || !r.errors.empty(); }));
        ASSERT_TRUE(seen.errors.empty()) << seen.errors[0].step << ": " << seen.errors[0].ec.message();
        EXPECT_EQ(std::get<std::string>(seen.messages[0]), "over tls");
        EXPECT_EQ(std::get<easy_websocket_t::binary_message_t>(seen.messages[1]),
                  (easy_websocket_t::binary_message_t{0, 1, 2, 255}));
        // Waits for the send queue, so that the connection ends with a proper closing handshake,
        // which the peer then logs.
        finish(client, true);
        // The server behind the proxy saw the closing handshake with 1000.
        ASSERT_TRUE(upstream->wait_events("closed", ++closes));
        EXPECT_EQ(upstream->events("closed")[closes - 1][2], "1000");
    }
}

// nginx refuses an upgrade whose "Host" it cannot parse, such as an unbracketed "::1:port".
TEST_F(EasyWebsocketTls, UpgradesAtAnIpv6LiteralHost) {
    auto& seen = recorder();
    // The host is given without brackets, as in a plain address. The client has to add them when
    // it builds the "Host" header.
    auto client = make(tls("::1", nginx.at("right_port"), "ws/echo"));
    client->run(seen.callback(), seen.handshake_callback());
    client->send(message_t(std::string("over ::1")), std::nullopt, false);
    ASSERT_TRUE(seen.wait([](auto& r) { return !r.messages.empty() || !r.errors.empty(); }));
    ASSERT_TRUE(seen.errors.empty()) << seen.errors[0].step << ": " << seen.errors[0].ec.message();
    EXPECT_EQ(std::get<std::string>(seen.messages[0]), "over ::1");
    finish(client, true);
}

TEST_F(EasyWebsocketTls, TlsStreamsReleasedWithOperationsPending) {
    {
        SCOPED_TRACE("every reconnect replaces the stream");
        auto& seen = recorder();
        auto client = make(tls("127.0.0.1", nginx.at("right_port"), "ws/bye"), true);
        client->run(seen.callback(), seen.handshake_callback());
        // Three handshakes mean that the TLS stream was replaced at least twice while the client
        // ran.
        ASSERT_TRUE(seen.wait([](auto& r) { return r.handshakes.size() >= 3; }));
        // The client reconnects on and reports each failure: read them once it is gone.
        finish(client);
        for (const auto& e : seen.errors)
            EXPECT_EQ(e.step, "read");
    }
    {
        SCOPED_TRACE("closed with large writes under way");
        auto& seen = recorder();
        auto client = make(tls("127.0.0.1", nginx.at("right_port"), "ws/sink"));
        client->run(seen.callback(), seen.handshake_callback());
        ASSERT_TRUE(seen.wait([](auto& r) { return !r.handshakes.empty(); }));
        // Ten messages of 512 KiB, 5 MiB in all, so that closing without a wait is likely to find
        // a write still pending.
        for (int i = 0; i < 10; ++i)
            client->send(message_t(easy_websocket_t::binary_message_t(512 * 1024, 7)), std::nullopt, false);
        finish(client);
    }
    {
        SCOPED_TRACE("closed during the TLS handshake");
        auto& seen = recorder();
        auto client = make(tls("127.0.0.1", nginx.at("right_port"), "ws/echo"));
        client->run(seen.callback(), seen.handshake_callback());
        // Closes straight after run() without waiting for any event, so the connection is still
        // being set up. The client must be released all the same.
        finish(client);
    }
}

// The context is never run: description() and failed() have to work on a client that was only
// created.
TEST(EasyWebsocketDescription, NamesSchemeHostPortAndPath) {
    boost::asio::io_context io;
    struct case_t {
        server_config_t config;
        std::string expected;
    };
    // The second case has neither path nor port: the path becomes "/" and the port 80, the default
    // for http. Ports are shown even when they are the default.
    const std::vector<case_t> cases{
        {server_config_t("example.test", server_config_t::protocol_t::https, "a/b", "443"),
         "wss://example.test:443/a/b"},
        {server_config_t("127.0.0.1", server_config_t::protocol_t::http, "", std::nullopt),
         "ws://127.0.0.1:80/"},
    };
    for (const auto& c : cases) {
        auto client = easy_websocket_t::create(io, c.config, false);
        EXPECT_EQ(client->description().str(), c.expected);
        EXPECT_FALSE(client->failed());
    }
}

} // namespace

// Converts the client's own error to the general request error, so that callers can handle both
// alike. All three kinds of failure must come out as transient.
TEST(EasyWebsocketError, IsARequestErrorOfTheConnectionKind) {
    using error_t = easy_websocket_t::error_t;
    const auto refused = boost::asio::error::make_error_code(boost::asio::error::connection_refused);
    const auto closed = boost::beast::websocket::make_error_code(boost::beast::websocket::error::closed);
    struct case_t {
        error_t error;
        boost::system::error_code code;
        std::string text;
    };
    // The text is the kind, the step and the code's message, as in "connection: read: ... (close
    // 1001 going away)". The second case has no error code: its message is left out and the code
    // becomes handler_failed.
    const std::vector<case_t> cases{
        {{refused, "connect", std::nullopt}, refused, "connection: connect: " + refused.message()},
        {{{}, "dispatching resolver: no threads", std::nullopt},
         korvane::make_error_code(korvane::request_errc::handler_failed),
         "connection: dispatching resolver: no threads"},
        {{closed, "read", easy_websocket_t::close_reason_t{1001, "going away"}},
         closed,
         "connection: read: " + closed.message() + " (close 1001 going away)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An implicit conversion on purpose: with an explicit one this line would not compile.
        const korvane::api_error_t converted = c.error;
        EXPECT_EQ(converted.kind, korvane::api_error_t::kind_t::connection);
        EXPECT_EQ(converted.code, c.code);
        EXPECT_EQ(std::string(converted.what()), c.text);
        EXPECT_TRUE(korvane::is_transient(converted));
    }
}
