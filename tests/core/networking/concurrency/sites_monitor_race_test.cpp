// The sites monitor under concurrent use: subscribers come and go on four threads while both
// addresses flip, the token is set from another thread and requests ask for it meanwhile.

#include "networking/api/api.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::server_config_t;
using korvane::sites_monitor_t;
using korvane::test::site_server_t;

TEST(SitesMonitorRace, SubscribersTokensAndRequestsDuringSwitches) {
    site_server_t local{{site_server_t::fixtures_dir(), false}};
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    auto text = [](const site_server_t& s) { return "http://127.0.0.1:" + std::to_string(s.port()); };
    const korvane::schemas::uuid_t id{"6d1a3c4e-0000-4000-8000-00000000000a"};
    korvane::io_context_runner_t runner{2, true};
    sites_monitor_t monitor({{id, "A", std::nullopt, text(remote), text(local)}}, runner.io_context());

    std::mutex latest_mutex;
    std::optional<server_config_t> latest;
    std::atomic<int> calls{0};
    auto subscriber = [&](std::optional<server_config_t> config) {
        ++calls;
        std::lock_guard lock(latest_mutex);
        latest = std::move(config);
    };
    // One subscription stays, so the site keeps deciding while the others come and go.
    auto steady = monitor.subscribe(id, subscriber, false);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                auto subscription = monitor.subscribe(id, subscriber, t % 2 == 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * t));
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            monitor.set_bearer_token(id, "token-" + std::to_string(i));
            std::this_thread::sleep_for(3ms);
        }
    });
    threads.emplace_back([&] {
        std::atomic<int> answered{0};
        int sent = 0;
        while (!stop) {
            std::optional<server_config_t> config;
            {
                std::lock_guard lock(latest_mutex);
                config = latest;
            }
            if (config) {
                korvane::api_t api(*config, &runner.io_context());
                api.async_ping([&](auto) { ++answered; });
                ++sent;
                std::this_thread::sleep_for(20ms);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
    });

    // Local down, both down, both up: each lasts longer than a ping cycle, so the site reports.
    const char* switches[][2] = {{R"({"ping": "down"})", R"({"ping": "up"})"},
                                 {R"({"ping": "down"})", R"({"ping": "down"})"},
                                 {R"({"ping": "up"})", R"({"ping": "up"})"}};
    for (auto& s : switches) {
        local.settings(s[0]);
        remote.settings(s[1]);
        std::this_thread::sleep_for(5500ms);
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(calls.load(), 0);
}

} // namespace
