// The offline queue against test site servers followed through a real sites monitor: files at
// once, sends once a token is known, order on restart, what each failure does, sites side by
// side.

#include "networking/sync/sync_engine.hpp"

#include "core/networking/sites_support.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/recording_update.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::sites_monitor_t;
using korvane::sync_engine_t;
using korvane::schemas::site_t;
using korvane::schemas::uuid_t;
using korvane::test::address;
using korvane::test::eventually;
using korvane::test::recorder_t;
using korvane::test::site_server_t;

const uuid_t site_a{"7d1a3c4e-0000-4000-8000-00000000000a"};
const uuid_t site_b{"7d1a3c4e-0000-4000-8000-00000000000b"};
// The same id appears in the path of the scripted PUT rule further down; the two must stay equal
// for that rule to match an update.
const uuid_t recording{"6f1c2a3e-0000-4000-8000-000000000001"};

// Builds the same task for the same arguments, so tests call it again to get the body they expect.
// The number goes into the id's last two digits and into the timestamp: n = 3 gives an id ending
// in 13 and "t3". It must stay within 0 to 89 for the id to keep its length.
sync_engine_t::task_info_t tag_task(const uuid_t& site, int n) {
    korvane::schemas::new_tag_t tag;
    tag.id = uuid_t("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e" + std::to_string(10 + n));
    tag.timestamp_utc = "t" + std::to_string(n);
    tag.recording_id = recording;
    return {sync_engine_t::task_info_t::post, site,
            std::string(korvane::sync_type_identity_t<korvane::schemas::new_tag_t>::value),
            nlohmann::json(tag)};
}

// An update with a single stream offset, the second kind of task beside the tags. It has no
// timestamp to tell it by, so tests recognise it by its whole body or by its method.
korvane::schemas::recording_update_t offset_update(float seconds) {
    korvane::schemas::recording_update_t update;
    update.id = recording;
    update.tracking_stream_offsets.push_back({uuid_t("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e99"), seconds});
    return update;
}

// A file set aside as "broken.json.bad" has the extension ".bad" and is left out. The directory
// gives the names in no particular order, so nothing about the sending order can be read from
// them.
std::vector<std::string> task_files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.path().extension() == ".json")
            names.push_back(item.path().filename().string());
    return names;
}

// The API requests a server received: method, status and body, in arrival order.
struct request_t {
    std::string method;
    // Kept as JSON because it is not always a number: it is null while the request is unanswered
    // and "closed" when the script cut the connection.
    nlohmann::json status;
    std::string body;
    // Stays empty when the request carried no such header.
    std::string authorization;
    double time;
};

// Leaves out GET requests, the pings among them, so that what remains is what the engine sent. A
// request is listed before it is answered, so a test that needs the status must wait for more than
// the entry itself.
std::vector<request_t> writes(site_server_t& server) {
    std::vector<request_t> found;
    for (auto& entry : server.requests()) {
        if (entry["method"] == "GET")
            continue;
        request_t r{entry["method"], entry["status"], entry["body"], "", entry["time"]};
        for (auto& header : entry["headers"])
            if (header[0] == "Authorization")
                r.authorization = header[1];
        found.push_back(r);
    }
    return found;
}

// GoogleTest builds a new fixture for each test, so server, runner and folder start fresh. The
// monitor and the engine are locals of the test bodies and are destroyed before these members,
// which keeps the io_context alive for as long as they use it.
class SyncEngine : public ::testing::Test {
protected:
    site_server_t server{{site_server_t::fixtures_dir(), false}};
    korvane::io_context_runner_t runner{2, true};
    korvane::test::scratch_dir_t dir;
    // Short retry delays, yet long enough for the retry test to measure the gaps between sendings.
    sync_engine_t::config_t fast{std::chrono::milliseconds(200), std::chrono::milliseconds(800)};

    std::filesystem::path folder() const { return dir / "documents" / "sync_objects"; }

    // Both addresses lead to the same server, so switching between them cannot change where a task
    // goes. Tests about switches build their own site_t with two servers.
    site_t site(const uuid_t& id, site_server_t& at) {
        return site_t{id, "site", std::nullopt, address(at), address(at)};
    }
};

TEST_F(SyncEngine, TaskFileAppearsAtOnceAndIsSentOnceTheSiteHasAToken) {
    sites_monitor_t monitor({site(site_a, server)}, runner.io_context());
    sync_engine_t engine(folder(), monitor, fast);
    EXPECT_TRUE(task_files(folder()).empty());

    // The file is checked without waiting: it must be there when add_task returns.
    engine.add_task(tag_task(site_a, 1));
    ASSERT_EQ(task_files(folder()).size(), 1u);
    // The site answers its pings, but without a token nothing is sent.
    ASSERT_TRUE(eventually([&] { return !korvane::test::requests_to(server, "/ping").empty(); }));
    // Gives the engine time to send something by mistake; without the pause the check for no
    // writes could pass merely by being early.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(writes(server).empty());
    EXPECT_EQ(task_files(folder()).size(), 1u);

    monitor.set_bearer_token(site_a, "t0k");
    // The file goes once the answer is in, so after this wait the status below is set and not
    // null.
    ASSERT_TRUE(eventually([&] { return task_files(folder()).empty(); }));
    auto sent = writes(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(sent[0].authorization, "Bearer t0k");
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), tag_task(site_a, 1).data);

    // The next task subscribes again and goes out on its own.
    engine.update(site_a, offset_update(1.5f));
    // Waits for both signs, because the server records the request before the engine removes the
    // file.
    ASSERT_TRUE(eventually([&] { return writes(server).size() == 2 && task_files(folder()).empty(); }));
    sent = writes(server);
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body), nlohmann::json(offset_update(1.5f)));
}

TEST_F(SyncEngine, ARestartSendsStoredTasksInTheOrderAdded) {
    sites_monitor_t monitor({site(site_a, server)}, runner.io_context());
    std::vector<nlohmann::json> bodies;
    {
        // The first engine lives in this block alone. No token has been set, so it can send
        // nothing and leaves its six tasks on disk for the second engine.
        sync_engine_t engine(folder(), monitor, fast);
        for (int i = 0; i < 5; ++i) {
            engine.add_task(tag_task(site_a, i));
            bodies.push_back(tag_task(site_a, i).data);
        }
        // The update comes last, so the order is checked across both kinds of task and not just
        // among tags.
        engine.update(site_a, offset_update(2.0f));
        bodies.push_back(nlohmann::json(offset_update(2.0f)));
    }
    EXPECT_EQ(task_files(folder()).size(), 6u);
    EXPECT_TRUE(writes(server).empty());
    // A file the engine cannot use is set aside; one of an unknown site stays as it is.
    dir.write("documents/sync_objects/broken.json", "{\"action\":");
    auto other = tag_task(uuid_t("7d1a3c4e-0000-4000-8000-0000000000ff"), 9);
    // Stored directly, as if left by an earlier run; the second engine first meets these files
    // when it starts.
    korvane::sync_task_store_t(folder()).store(other);
    auto odd = tag_task(site_a, 8);
    // The file is valid JSON, but its type is not one the engine can send, so it takes the same
    // way as the broken one.
    odd.type = "N7korvane7schemas6view_tE";
    korvane::sync_task_store_t(folder()).store(odd);

    sync_engine_t engine(folder(), monitor, fast);
    monitor.set_bearer_token(site_a, "t0k");
    // Nine files lie in the folder by now, and six of them may be sent: broken.json, the unknown
    // site's task and the odd type must not show up here.
    ASSERT_TRUE(eventually([&] { return writes(server).size() == 6; }));
    auto sent = writes(server);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(nlohmann::json::parse(sent[i].body), bodies[i]) << i;
        EXPECT_EQ(sent[i].status, 200) << i;
    }
    // The one file left must be the unknown site's task; loading it back shows that it is still
    // readable.
    ASSERT_TRUE(eventually([&] { return task_files(folder()).size() == 1; }));
    EXPECT_EQ(korvane::sync_task_store_t::load(folder() / task_files(folder())[0]).site, other.site);
    EXPECT_TRUE(std::filesystem::exists(folder() / "broken.json.bad"));
    std::size_t bad = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder()))
        bad += item.path().extension() == ".bad";
    // The two are broken.json and the task with the odd type.
    EXPECT_EQ(bad, 2u);
}

TEST_F(SyncEngine, BusyAndUnreachableServersAreRetriedOtherFailuresDropTheTask) {
    // Rules are matched by path and method and used up in order. The 404 meets t1, which is
    // dropped. Then t2 gets 503 twice, a closed connection and 429 before it succeeds; the 429
    // stands after the PUT rule, but that rule has another path. The update and t3 wait behind t2
    // all the while.
    server.script(R"([{"path": "/api/v2/tags", "method": "POST", "status": 404, "times": 1},
                      {"path": "/api/v2/tags", "method": "POST", "status": 503, "times": 2},
                      {"path": "/api/v2/tags", "method": "POST", "close": true, "times": 1},
                      {"path": "/api/v2/recordings/6f1c2a3e-0000-4000-8000-000000000001", "method": "PUT",
                       "status": 204, "times": 1},
                      {"path": "/api/v2/tags", "method": "POST", "status": 429, "times": 1}])");
    sites_monitor_t monitor({site(site_a, server)}, runner.io_context());
    monitor.set_bearer_token(site_a, "t0k");
    sync_engine_t engine(folder(), monitor, fast);
    engine.add_task(tag_task(site_a, 1));
    engine.add_task(tag_task(site_a, 2));
    engine.update(site_a, offset_update(3.0f));
    engine.add_task(tag_task(site_a, 3));
    ASSERT_TRUE(eventually([&] { return task_files(folder()).empty(); }));

    auto sent = writes(server);
    // The empty name marks the update, for which the loop checks the status alone.
    std::vector<std::pair<std::string, nlohmann::json>> expected{{"t1", 404},      {"t2", 503}, {"t2", 503},
                                                                 {"t2", "closed"}, {"t2", 429}, {"t2", 200},
                                                                 {"", 204},        {"t3", 200}};
    // An exact count: a resent t1 would add a ninth request, and a t2 given up early would leave
    // fewer than eight.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto body = nlohmann::json::parse(sent[i].body);
        if (!expected[i].first.empty()) {
            EXPECT_EQ(body.at("timestamp_utc"), expected[i].first) << i;
        }
        EXPECT_EQ(sent[i].status, expected[i].second) << i;
    }
    // Retries wait, and the wait grows.
    EXPECT_GE(sent[2].time - sent[1].time, 0.15);
    // Entries 1 to 5 are the five sendings of t2. A wait that stayed at the first 200 ms would
    // fall short of 0.3 here. The bounds are minimums with some slack, so a slow machine does not
    // break them.
    EXPECT_GE(sent[3].time - sent[2].time, 0.3);
    EXPECT_GE(sent[5].time - sent[4].time, 0.6);
}

TEST_F(SyncEngine, SitesRunSideBySide) {
    site_server_t other{{site_server_t::fixtures_dir(), false}};
    // The first tag to site A is answered late, which leaves time for site B's task to overtake
    // it.
    server.script(R"({"path": "/api/v2/tags", "method": "POST", "delay": 3, "times": 1})");
    sites_monitor_t monitor({site(site_a, server), site(site_b, other)}, runner.io_context());
    monitor.set_bearer_token(site_a, "a");
    monitor.set_bearer_token(site_b, "b");
    sync_engine_t engine(folder(), monitor, fast);
    engine.add_task(tag_task(site_a, 1));
    engine.add_task(tag_task(site_a, 2));
    // Site B's task is added once site A's request has reached its server; otherwise B could
    // finish first without A being busy at all.
    ASSERT_TRUE(eventually([&] { return !writes(server).empty(); }));
    engine.add_task(tag_task(site_b, 3));
    // Site B's task is answered and its file goes once the answer is in: the server records the
    // write as it answers, a little before the engine hears it.
    ASSERT_TRUE(eventually([&] {
        auto sent = writes(other);
        // Three files exist after the last addition, so two or fewer means that one task is done.
        return sent.size() == 1 && sent[0].status == 200 && task_files(folder()).size() <= 2;
    }));
    // Site A's first task is still on its way, its second waits behind it.
    EXPECT_EQ(writes(server).size(), 1u);
    EXPECT_EQ(task_files(folder()).size(), 2u);
    ASSERT_TRUE(eventually([&] { return task_files(folder()).empty(); }));
    auto sent = writes(server);
    ASSERT_EQ(sent.size(), 2u);
    // Within a site the order still holds: t2 goes out after t1 has been answered.
    EXPECT_EQ(nlohmann::json::parse(sent[1].body).at("timestamp_utc"), "t2");
    EXPECT_EQ(writes(other)[0].authorization, "Bearer b");
}

TEST_F(SyncEngine, TasksOfNoKindOrOfUnknownSitesAreNotSent) {
    sites_monitor_t monitor({site(site_a, server)}, runner.io_context());
    monitor.set_bearer_token(site_a, "t0k");
    sync_engine_t engine(folder(), monitor, fast);
    auto odd = tag_task(site_a, 1);
    // No task combines this action with the tag type, so add_task must refuse it without leaving a
    // file.
    odd.action = sync_engine_t::task_info_t::update;
    engine.add_task(odd);
    auto misfit = tag_task(site_a, 2);
    // Here action and type fit, but the id is no UUID, so the data cannot be read as a tag and is
    // refused as well.
    misfit.data = nlohmann::json{{"id", "not-a-uuid"}, {"timestamp_utc", "t"}};
    engine.add_task(misfit);
    EXPECT_TRUE(task_files(folder()).empty());

    // Unlike the two before, these tasks are well formed; their site is just not one the monitor
    // knows. They are kept on disk and not sent.
    engine.add_task(tag_task(uuid_t("7d1a3c4e-0000-4000-8000-0000000000ff"), 3));
    engine.add_task(tag_task(uuid_t("7d1a3c4e-0000-4000-8000-0000000000ff"), 4));
    EXPECT_EQ(task_files(folder()).size(), 2u);

    engine.add_task(tag_task(site_a, 5));
    // The two files of the unknown site remain and must not hold up the task of the known one.
    ASSERT_TRUE(eventually([&] { return writes(server).size() == 1 && task_files(folder()).size() == 2; }));
    EXPECT_EQ(nlohmann::json::parse(writes(server)[0].body).at("timestamp_utc"), "t5");
}

TEST_F(SyncEngine, TasksFollowTheSitesCurrentServer) {
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    // The remote address is given first and the local one, the fixture's server, second. With both
    // answering, the first task is expected at local.
    sites_monitor_t monitor({site_t{site_a, "site", std::nullopt, address(remote), address(server)}},
                            runner.io_context());
    monitor.set_bearer_token(site_a, "t");
    sync_engine_t engine(folder(), monitor, fast);
    engine.add_task(tag_task(site_a, 1));
    ASSERT_TRUE(eventually([&] { return writes(server).size() == 1 && task_files(folder()).empty(); }));

    // Local stops answering its pings (its API still would): the next task goes to remote.
    server.settings(R"({"ping": "down"})");
    engine.add_task(tag_task(site_a, 2));
    ASSERT_TRUE(eventually([&] { return writes(remote).size() == 1 && task_files(folder()).empty(); }));
    // The count is unchanged, so the second task was not tried at local before it went to remote.
    EXPECT_EQ(writes(server).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(writes(remote)[0].body).at("timestamp_utc"), "t2");
}

TEST_F(SyncEngine, AReportOfAnotherServerWhileATaskIsInFlightChangesNothingForThatRequest) {
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    // The answer is held until the test releases it by name, so the switch is sure to happen while
    // the request is open, without relying on a delay.
    server.script(R"({"path": "/api/v2/tags", "method": "POST", "hold": "first", "times": 1})");
    sites_monitor_t monitor({site_t{site_a, "site", std::nullopt, address(remote), address(server)}},
                            runner.io_context());
    monitor.set_bearer_token(site_a, "t");
    recorder_t<std::string> reports;
    // A subscription of the test's own, which shows when the monitor has moved to remote. A report
    // without a server is recorded as "-".
    auto watch = monitor.subscribe(
        site_a, [&](std::optional<korvane::server_config_t> s) { reports(s ? s->to_string() : "-"); }, true);
    sync_engine_t engine(folder(), monitor, fast);
    engine.add_task(tag_task(site_a, 1));
    // This one must wait behind the held task and shows afterwards that the engine did take in the
    // new server.
    engine.add_task(tag_task(site_a, 2));
    ASSERT_TRUE(eventually([&] { return writes(server).size() == 1; }));

    // Local stops answering its pings while the first task's request waits there for its answer.
    server.settings(R"({"ping": "down"})");
    // The latest report must name remote; earlier ones may still name local.
    ASSERT_TRUE(eventually([&] {
        auto seen = reports.get();
        return !seen.empty() && seen.back() == address(remote);
    }));
    // Reports every subscriber of the site before it returns, the engine included.
    monitor.set_bearer_token(site_a, "t");
    // The engine knows of remote by now, yet neither resends the first task there nor lets the
    // second overtake it.
    EXPECT_TRUE(writes(remote).empty());
    EXPECT_TRUE(writes(server)[0].status.is_null()); // still unanswered, not cut short

    server.control("POST", "release", R"({"name": "first"})");
    ASSERT_TRUE(eventually([&] { return task_files(folder()).empty(); }));
    auto on_local = writes(server);
    // One request at local and one at remote: the first task was not sent again after the switch.
    ASSERT_EQ(on_local.size(), 1u);
    EXPECT_EQ(on_local[0].status, 200);
    EXPECT_EQ(nlohmann::json::parse(on_local[0].body).at("timestamp_utc"), "t1");
    // The task behind it goes to the server reported meanwhile.
    auto on_remote = writes(remote);
    ASSERT_EQ(on_remote.size(), 1u);
    EXPECT_EQ(on_remote[0].status, 200);
    EXPECT_EQ(nlohmann::json::parse(on_remote[0].body).at("timestamp_utc"), "t2");
}

} // namespace
