// The reachability monitor against the test site server's ping, switched up and down.

#include "networking/sync/reachability_monitor.hpp"

#include "networking/transport/io_context_runner.hpp"
#include "networking/transport/server_config.hpp"
#include "sites_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using korvane::reachability_monitor_t;
using korvane::test::eventually;
using korvane::test::recorder_t;
using korvane::test::requests_to;
namespace pt = boost::posix_time;

// Gives every test a freshly reset server, a runner for the monitor's work and a recorder for its
// results. Monitors are local to the test bodies and so end before the runner and the recorder
// they refer to.
class Reachability : public ::testing::Test {
protected:
    void SetUp() override { site().reset(); }
    korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }
    // Builds the configuration from the address of the running test server, so the pings reach the
    // server that the test scripts.
    korvane::server_config_t server() {
        return korvane::server_config_t::from_string(korvane::test::address(site()), false);
    }

    korvane::io_context_runner_t runner{2, true};
    recorder_t<bool> results;
};

TEST_F(Reachability, ReportsTheFirstResultAndEveryFlip) {
    // Ping answers true, true, false, false, true, then true again.
    site().script(R"([{"path": "/api/v2/ping", "times": 2, "delay": 0.001},
                      {"path": "/api/v2/ping", "times": 1, "close": true},
                      {"path": "/api/v2/ping", "times": 1, "status": 503}])");
    // The recorder goes in by std::ref, so that the monitor writes to the object the test reads.
    // The last two arguments are the time-out of a ping and the pause between pings; the short
    // pause keeps six pings quick.
    reachability_monitor_t monitor(server(), std::ref(results), runner.io_context(), pt::seconds(1),
                                   pt::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return requests_to(site(), "/api/v2/ping").size() >= 6; }));
    EXPECT_TRUE(results.wait_for_size(3));
    // Six pings give three reports, because a result equal to the previous one is not passed on.
    // The dropped connection and the 503 are different failures but the same verdict, so they make
    // one false between them.
    EXPECT_EQ(results.get(), (std::vector<bool>{true, false, true}));
    // No Authorization ever: the monitor's server has no token source.
    for (auto& request : requests_to(site(), "/api/v2/ping"))
        for (auto& header : request.at("headers"))
            EXPECT_NE(header.at(0), "Authorization");
}

TEST_F(Reachability, UnusableRepliesCountAsUnreachable) {
    // The server answers in all three cases, yet none counts as reachable: a body that is not
    // JSON, a 404, and a 304, which is no error status but brings no usable reply.
    for (std::string script :
         {R"({"path": "/api/v2/ping", "body": "not json"})", R"({"path": "/api/v2/ping", "status": 404})",
          R"({"path": "/api/v2/ping", "status": 304})"}) {
        SCOPED_TRACE(script);
        site().reset();
        site().script(script);
        // A new recorder for each script, since results left from the previous round would satisfy
        // the wait at once.
        recorder_t<bool> seen;
        {
            reachability_monitor_t monitor(server(), std::ref(seen), runner.io_context(), pt::seconds(1));
            EXPECT_TRUE(seen.wait_for_size(1));
        }
        // Read after the block has ended the monitor, so the list can no longer change.
        EXPECT_EQ(seen.get(), std::vector<bool>{false});
    }
}

TEST_F(Reachability, SilentServerIsReportedOnceAfterTheTimeout) {
    site().settings(R"({"ping": "slow", "slow_seconds": 30})");
    auto start = std::chrono::steady_clock::now();
    reachability_monitor_t monitor(server(), std::ref(results), runner.io_context(), pt::seconds(1),
                                   pt::milliseconds(100));
    ASSERT_TRUE(results.wait_for_size(1));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the verdict came from the one-second time-out, with a little room
    // for timer precision. The upper bound stays far below the 30 seconds the server takes to
    // answer.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
    // Pings go on, the verdict stays.
    ASSERT_TRUE(eventually([&] { return requests_to(site(), "/api/v2/ping").size() >= 3; }));
    EXPECT_EQ(results.get(), std::vector<bool>{false});
}

TEST_F(Reachability, EmptyCallbackRunsTheCycle) {
    // An empty function is a valid callback. A second ping shows that the monitor got past the
    // first result without calling it.
    reachability_monitor_t monitor(server(), {}, runner.io_context(), pt::seconds(1), pt::milliseconds(50));
    EXPECT_TRUE(eventually([&] { return requests_to(site(), "/api/v2/ping").size() >= 2; }));
}

TEST_F(Reachability, DestructionEndsAPingOrAWaitPromptly) {
    {
        // In flight: the aborted request completes at once, long before the 5 s time-out.
        site().settings(R"({"ping": "slow", "slow_seconds": 30})");
        auto monitor = std::make_unique<reachability_monitor_t>(server(), std::ref(results),
                                                                runner.io_context(), pt::seconds(5));
        // The request has to have reached the server first; otherwise the destructor might run
        // before a ping was in flight.
        ASSERT_TRUE(eventually([&] { return requests_to(site(), "/api/v2/ping").size() == 1; }));
        auto start = std::chrono::steady_clock::now();
        monitor.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // A ping aborted by destruction is not reported as unreachable.
        EXPECT_EQ(results.size(), 0u);
    }
    {
        // Waiting: the 5 s wait is cancelled.
        site().reset();
        auto monitor = std::make_unique<reachability_monitor_t>(server(), std::ref(results),
                                                                runner.io_context(), pt::seconds(1));
        // The first block left the recorder empty, so this one result comes from the new monitor,
        // which is then in its pause.
        ASSERT_TRUE(results.wait_for_size(1));
        auto start = std::chrono::steady_clock::now();
        monitor.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // Ending the pause adds no report: the single true from the first ping remains.
        EXPECT_EQ(results.get(), std::vector<bool>{true});
    }
}

} // namespace
