// The offline queue and the manifest fetcher under concurrent reports: availability flips and
// server switches while tasks are in flight or wait for a retry; use_server from two threads
// against a running request.

#include "networking/sync/recording_manifest_fetcher.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/sync/sync_engine.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/recording.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::server_config_t;
using korvane::sites_monitor_t;
using korvane::sync_engine_t;
using korvane::schemas::uuid_t;
using korvane::test::site_server_t;

using korvane::test::eventually;

// Counts the tasks still on disk: the comparison adds 1 for a ".json" name and 0 for others. The
// folder must exist, since the directory iterator throws otherwise.
std::size_t task_files(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        n += item.path().extension() == ".json";
    return n;
}

// Collects the timestamps of the tags the server reports as accepted, read through its control
// interface. As a set it counts a tag posted twice once, so the test can prove that nothing was
// lost but not that nothing was repeated.
std::set<std::string> accepted_tags(site_server_t& server) {
    std::set<std::string> found;
    auto accepted = nlohmann::json::parse(server.control("GET", "sync", ""));
    for (auto& tag : accepted.at("tags"))
        found.insert(tag.at("timestamp_utc").get<std::string>());
    return found;
}

TEST(SyncConcurrency, ReportsAndSwitchesDuringInFlightTasksAndPendingRetries) {
    site_server_t local{{site_server_t::fixtures_dir(), false}};
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    // Both servers get the same rules: four POSTs fail with 503, which makes the engine retry, and
    // the next ten are answered late, which leaves tasks in flight while the reports arrive.
    for (auto* server : {&local, &remote})
        server->script(R"([{"path": "/api/v2/tags", "method": "POST", "status": 503, "times": 4},
                           {"path": "/api/v2/tags", "method": "POST", "delay": 0.2, "times": 10}])");
    auto text = [](const site_server_t& s) { return "http://127.0.0.1:" + std::to_string(s.port()); };
    const uuid_t site{"7d1a3c4e-0000-4000-8000-00000000000c"};
    korvane::io_context_runner_t runner{2, true};
    // The remote address comes before the local one in the site's fields; swapping them would
    // reverse the switches below.
    sites_monitor_t monitor({{site, "C", std::nullopt, text(remote), text(local)}}, runner.io_context());
    monitor.set_bearer_token(site, "t");
    korvane::test::scratch_dir_t dir;
    sync_engine_t engine(dir.path(), monitor,
                         {std::chrono::milliseconds(50), std::chrono::milliseconds(200)});

    std::atomic<bool> stop{false};
    // Every token report reaches the engine as a report of the current server.
    std::thread reporter([&] {
        for (int i = 0; !stop; ++i) {
            monitor.set_bearer_token(site, "t" + std::to_string(i % 3));
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread adder([&] {
        for (int i = 0; i < 30; ++i) {
            // Adding 10 keeps the id's last group at twelve digits: i = 0 gives the ending 10 and
            // i = 29 gives 39. The timestamps t0 to t29 identify the tags at the end.
            korvane::schemas::new_tag_t tag{
                uuid_t("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e" + std::to_string(10 + i)),
                "t" + std::to_string(i),
                {},
                {},
                {}};
            engine.add_task({sync_engine_t::task_info_t::post, site,
                             std::string(korvane::sync_type_identity_t<korvane::schemas::new_tag_t>::value),
                             nlohmann::json(tag)});
            // The pauses run 0, 40, ... 240 ms and start over, about 3.4 s in total. Adding
            // therefore begins while both servers answer and goes on after local is told to go
            // down at 1 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 * 40));
        }
    });
    // Local goes away (the site switches to remote, then to nothing) and comes back.
    std::this_thread::sleep_for(1s);
    local.settings(R"({"ping": "down"})");
    std::this_thread::sleep_for(5500ms);
    remote.settings(R"({"ping": "down"})");
    std::this_thread::sleep_for(5500ms);
    local.settings(R"({"ping": "up"})");
    remote.settings(R"({"ping": "up"})");
    // Join before looking at the folder: between two additions it can be empty although more tasks
    // are to come.
    adder.join();
    // The reporter keeps running until the folder is empty, so the last tasks are also sent amid
    // token reports.
    ASSERT_TRUE(eventually([&] { return task_files(dir.path()) == 0; }));
    stop = true;
    reporter.join();

    // A tag may have reached either server, so the two sets are merged; 30 different timestamps
    // mean that each task arrived somewhere.
    auto got = accepted_tags(local);
    for (auto& tag : accepted_tags(remote))
        got.insert(tag);
    EXPECT_EQ(got.size(), 30u);
}

TEST(FetcherConcurrency, UseServerFromTwoThreadsAgainstARunningRequest) {
    site_server_t server{{site_server_t::fixtures_dir(), false}};
    const uuid_t id{"6f1c2a3e-0000-4000-8000-000000000001"};
    // The delayed answer keeps a request open long enough for the use_server calls to fall into
    // it.
    server.script(R"({"path": "/api/v2/recordings/6f1c2a3e-0000-4000-8000-000000000001", "delay": 0.05})");
    std::atomic<int> values{0};
    std::atomic<int> errors{0};
    // The callbacks hold references to both counters, which are therefore declared before the
    // fetcher and outlive it.
    auto fetcher = std::make_unique<korvane::api_fetcher_t<korvane::schemas::recording_t>>(
        id, std::nullopt, [&](korvane::schemas::recording_t) { ++values; },
        [&](korvane::api_error_t) { ++errors; }, nullptr, true,
        korvane::api_fetcher_t<korvane::schemas::recording_t>::config_t{std::chrono::milliseconds(20)});
    server_config_t config("127.0.0.1", server_config_t::protocol_t::http, "", std::to_string(server.port()));

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The offset t keeps the threads out of step: thread 0 clears the server at i = 0,
                // 3, 6 and thread 1 at i = 2, 5, 8. Their pauses differ too, 5 ms against 16 ms.
                if ((i + t) % 3 == 0)
                    fetcher->use_server(std::nullopt);
                else
                    fetcher->use_server(config);
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 11 * t));
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Thread 0 ends by clearing the server (39 % 3 is 0) and thread 1 by setting it, so the state
    // after the joins depends on timing. This call settles it before a value is awaited.
    fetcher->use_server(config);
    ASSERT_TRUE(eventually([&] { return values.load() > 0; }, 20s));
    // The errors are read after the fetcher is destroyed, so an error reported by a switch or
    // during the destruction counts as well.
    fetcher.reset();
    EXPECT_EQ(errors.load(), 0);
}

} // namespace
