/*
 * Drives a connection's core through name lookup, connect and TLS handshake against local test
 * servers, and checks the state, cached addresses, socket and error left behind. Several tests
 * call set_up, which starts a step under the core's lock and blocks until its continuation
 * delivers an error code: true begins with the lookup and goes on to connect, false goes straight
 * to connect. Others send a request through the public handle, which then connects by itself.
 * Tests that turn tracing on turn it off again at their end.
 */
#include "core/networking/concurrency/connection_steps.hpp"
#include "support/http_rig.hpp"

#include <boost/asio/error.hpp>

#include <future>
#include <thread>

namespace korvane {
namespace {

using test::http_rig_t;
using namespace std::chrono_literals;
using state_t = connection_impl_t::state_t;

using test::set_up;
using test::state_of;

// A disconnect from outside the connection's strand takes effect there, shortly after.
bool becomes_disconnected(connection_impl_t& core) {
    // Polls up to 1000 times, 5 ms apart, so it gives up after about 5 seconds at the earliest.
    // state_of holds the core's lock only for the read, which leaves the strand free to take it
    // between polls.
    for (int i = 0; i < 1000; ++i) {
        if (state_of(core) == state_t::disconnected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class ConnectionSetup : public ::testing::Test {
protected:
    void SetUp() override { rig = &http_rig_t::get(); }
    http_rig_t* rig = nullptr;
};

TEST_F(ConnectionSetup, CreatingOpensNothingAndTheFirstSetUpCachesTheAddresses) {
    connection_t connection(server_config_t::from_string(rig->nginx_url(), false), nullptr);
    auto& core = *connection.impl();
    EXPECT_EQ(core.socket(), nullptr);
    EXPECT_FALSE(core.has_tls_context());
    {
        // The scope releases the lock before set_up, which takes the same lock itself.
        auto lock = core.lock();
        EXPECT_FALSE(core.unsafe_has_cached_addresses());
        EXPECT_EQ(core.unsafe_state(), state_t::disconnected);
    }
    EXPECT_FALSE(set_up(core, true));
    EXPECT_EQ(state_of(core), state_t::connected);
    connection.disconnect();
    // The disconnect must have landed first, or the next step could start on a connection that is
    // still up.
    EXPECT_TRUE(becomes_disconnected(core));
    // Passing false skips the lookup, so success here shows that the cached addresses outlived the
    // disconnect.
    EXPECT_FALSE(set_up(core, false));
    EXPECT_EQ(state_of(core), state_t::connected);
}

TEST_F(ConnectionSetup, WalksTheAddressesInOrderAndReportsTheLastFailure) {
    // The order is the resolver's; learn it first.
    boost::asio::io_context context;
    // Keeps run_for from returning for lack of work before the lookup completes; the handler
    // resets it so that the run ends right away instead of lasting the full 30 seconds.
    auto work = boost::asio::make_work_guard(context);
    resolver_t resolver(context);
    resolver_t::results_t order;
    resolver.async_resolve("two.test", std::nullopt,
                           [&](const boost::system::error_code&, resolver_t::results_t a) {
                               order = std::move(a);
                               work.reset();
                           });
    context.run_for(30s);
    ASSERT_EQ(order.size(), 2u);

    const int port = rig->port(rig->nginx, "http_port");
    connection_t two(server_config_t::from_string("two.test:" + std::to_string(port), false), nullptr);
    EXPECT_FALSE(set_up(*two.impl(), true));
    auto* socket = two.impl()->socket();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->remote_endpoint().address(), boost::asio::ip::make_address("127.0.0.1"));

    connection_t refused(server_config_t::from_string("refuse.test:" + std::to_string(port), false), nullptr);
    EXPECT_EQ(set_up(*refused.impl(), true), boost::asio::error::connection_refused);
    EXPECT_EQ(state_of(*refused.impl()), state_t::disconnected);
    {
        auto lock = refused.impl()->lock();
        // The lookup itself succeeded, so its result stays cached although connecting failed.
        EXPECT_TRUE(refused.impl()->unsafe_has_cached_addresses());
    }
}

TEST_F(ConnectionSetup, ReachesAnIpv4OnlyServerWhenIpv6ComesFirst) {
    // As "localhost" on a stock system: ::1 first, then 127.0.0.1.
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    resolver_t resolver(context);
    resolver_t::results_t order;
    resolver.async_resolve("v6first.test", std::nullopt,
                           [&](const boost::system::error_code&, resolver_t::results_t a) {
                               order = std::move(a);
                               work.reset();
                           });
    context.run_for(30s);
    ASSERT_EQ(order, (resolver_t::results_t{boost::asio::ip::make_address("::1"),
                                            boost::asio::ip::make_address("127.0.0.1")}));

    // The scripted peer listens on 127.0.0.1 only.
    const int port = rig->port(rig->peer, "port");
    connection_t connection(server_config_t::from_string("v6first.test:" + std::to_string(port), false),
                            nullptr);
    test::outcomes_t<std::string> outcomes;
    connection.async_request_string_update(test::get("echo"), std::nullopt, outcomes.callback());
    ASSERT_TRUE(outcomes.wait(1, 60s));
    const auto echoed = test::text_of(outcomes.at(0));
    EXPECT_EQ(echoed.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << echoed;
    // The Host header keeps the configured name and port, not the address reached: with port 8081
    // it reads v6first.test:8081.
    EXPECT_NE(echoed.find("\r\nHost: v6first.test:" + std::to_string(port) + "\r\n"), std::string::npos)
        << echoed;
    auto* socket = connection.impl()->socket();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->remote_endpoint().address(), boost::asio::ip::make_address("127.0.0.1"));
}

TEST_F(ConnectionSetup, FailedLookupsAndBadPortsEndTheSetUpWithAnError) {
    connection_t missing(server_config_t::from_string("missing.test:80", false), nullptr);
    auto error = set_up(*missing.impl(), true);
    EXPECT_EQ(error.value(), 4);
    EXPECT_STREQ(error.category().name(), "c-ares");
    {
        auto lock = missing.impl()->lock();
        // Unlike a refused connect, a failed lookup leaves nothing cached.
        EXPECT_FALSE(missing.impl()->unsafe_has_cached_addresses());
        EXPECT_EQ(missing.impl()->unsafe_state(), state_t::disconnected);
    }
    // The host is already a numeric address, which leaves the service as the reason to fail. 0 and
    // 65536 lie just outside the range 1 to 65535, and http is a name where a number is expected.
    for (const char* service : {"0", "65536", "http", ""}) {
        SCOPED_TRACE(service);
        connection_t bad(server_config_t("127.0.0.1", server_config_t::protocol_t::http, "", service),
                         nullptr);
        EXPECT_TRUE(set_up(*bad.impl(), true));
        EXPECT_EQ(state_of(*bad.impl()), state_t::disconnected);
    }
}

TEST_F(ConnectionSetup, ATimeoutEndsAStalledHandshakeAndTheNextSetUpConnectsAgain) {
    test::set_trace("check_deadline", true, 0);
    const int port = rig->port(rig->silent, "tcp_port");
    connection_t connection(server_config_t::from_string(rig->url("https", "127.0.0.1", port), false),
                            nullptr);
    connection.set_timeout(boost::posix_time::seconds(1));
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    auto error = set_up(*connection.impl(), true);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, boost::asio::error::operation_aborted) << error.message();
    // The bounds show that the 1 second timeout ended the wait: 900 ms leaves some slack below it,
    // and 20 s stays well under the 60 s after which set_up itself throws.
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 20s);
    // A second attempt from the cached addresses stalls and times out in the same way, so each
    // attempt gets its own deadline.
    EXPECT_EQ(set_up(*connection.impl(), false), boost::asio::error::operation_aborted);
    const std::string output = testing::internal::GetCapturedStderr();
    test::set_trace("check_deadline", false, 0);
    EXPECT_EQ(test::count_of(output, "timer expired"), 2u) << output;
}

TEST_F(ConnectionSetup, DestroyingTheHandleMidConnectRunsNothingAndFreesTheCore) {
    test::set_trace("check_deadline", true, 0);
    const int port = rig->port(rig->silent, "tcp_port");
    for (bool own_runner : {true, false}) {
        SCOPED_TRACE(own_runner ? "own runner" : "given context");
        // Declared outside the block that holds the connection, so a given context outlives the
        // connection using it. When it stays empty, the connection gets a null context and runs on
        // its own.
        std::optional<io_context_runner_t> runner;
        if (!own_runner)
            runner.emplace(1, true);
        std::weak_ptr<connection_impl_t> core;
        std::atomic<int> calls{0};
        testing::internal::CaptureStderr();
        {
            connection_t connection(server_config_t::from_string(rig->url("https", "127.0.0.1", port), false),
                                    runner ? &runner->io_context() : nullptr);
            core = connection.impl();
            connection.async_request_string_update(test::get("/"), std::nullopt, [&](auto) { ++calls; });
            // Wait until the handshake is under way.
            for (int i = 0; i < 500; ++i) {
                // This lock is the weak pointer's and yields an owner; the next is the core's own.
                // Declared in this order, the core's lock is released before the shared owner goes
                // away.
                auto impl = core.lock();
                auto lock = impl->lock();
                if (impl->unsafe_state() == state_t::handshaking)
                    break;
                lock.unlock();
                std::this_thread::sleep_for(10ms);
            }
        }
        // Leaving the block destroyed the handle, but the core may live on until its aborted
        // operations have completed; allow about 5 seconds for that.
        for (int i = 0; i < 500 && !core.expired(); ++i)
            std::this_thread::sleep_for(10ms);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(core.expired());
        EXPECT_EQ(calls, 0);
        EXPECT_NE(output.find("timer stop"), std::string::npos) << output;
    }
    test::set_trace("check_deadline", false, 0);
}

TEST(ConnectionProxy, AProxySetBeforeTheConnectionIsWhereItGoes) {
    // The threadsafe style starts the child by running the test binary anew, where a bare fork
    // would copy only the calling thread of a process that may have others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto& rig = http_rig_t::get();
    // Runs in a child process because use_proxy is static and affects connections made afterwards;
    // the exit code is 0 only if every check holds. A connection takes its proxy when constructed:
    // before sends a plain path, after sends the absolute form of the URL to the peer. The second
    // use_proxy replaces the first, so behind_tls has a TLS context and the proxy's host, while
    // tls, made earlier, has no such context.
    EXPECT_EXIT(
        {
            // Made before the proxy is set: goes straight to the peer.
            connection_t before(server_config_t::from_string(rig.peer_url(), false), nullptr);
            connection_t::use_proxy(server_config_t::from_string(rig.peer_url(), false));
            connection_t after(server_config_t::from_string("http://example.invalid", false), nullptr);
            connection_t tls(server_config_t::from_string("http://example.invalid", false), nullptr);
            // An https origin never goes through the plain proxy.
            const auto site_port = rig.port(rig.nginx, "right_port");
            connection_t https_origin(
                server_config_t::from_string(rig.url("https", "localhost", site_port), false), nullptr);
            connection_t::use_proxy(server_config_t::from_string(
                rig.url("https", "localhost", rig.port(rig.nginx, "right_port")), false));
            connection_t behind_tls(server_config_t::from_string("http://example.invalid", false), nullptr);
            test::outcomes_t<std::string> outcomes;
            before.async_request_string_update(test::get("echo"), std::nullopt, outcomes.callback());
            outcomes.wait(1);
            after.async_request_string_update(test::get("echo"), std::nullopt, outcomes.callback());
            outcomes.wait(2);
            const auto direct = test::text_of(outcomes.at(0));
            const auto proxied = test::text_of(outcomes.at(1));
            const bool ok = direct.rfind("GET /echo HTTP/1.1\r\n", 0) == 0 &&
                            proxied == "GET http://example.invalid:80/echo HTTP/1.1\r\n"
                                       "Content-Length: 0\r\nProxy-Connection: keep-alive\r\n"
                                       "Host: example.invalid\r\n"
                                       "User-Agent: korvane-core v2 api client (linux)\r\n\r\n" &&
                            !tls.impl()->has_tls_context() && behind_tls.impl()->has_tls_context() &&
                            behind_tls.impl()->config().host == "localhost" &&
                            https_origin.impl()->config().service == std::to_string(site_port) &&
                            https_origin.impl()->has_tls_context();
            if (!ok)
                std::fprintf(stderr, "direct: %s\nproxied: %s\n", direct.c_str(), proxied.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace korvane
