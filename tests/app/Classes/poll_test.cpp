// The one-second poll against the test site server: what it asks in which order, when the lists
// are replaced, and what a 304, a failed request or a change of site does to them.

#include "data_store_fixture.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::DataStoreFixture;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using korvane::test::site_server_t;

// The same id names the user's answer file and is passed to setup_user(), so the request finds its
// file.
const char* user_id = "a5e70000-0000-4000-8000-000000000001";

// The payload is inserted as it stands, so it must already be complete JSON text, such as an array
// or an object.
std::string envelope(const std::string& payload) {
    return R"({"_meta": {"status": "SUCCESS"}, "json": )" + payload + "}";
}

// The number becomes the last digit of the id as well as the end of the name, so it has to be a
// single digit for the UUID to stay well formed. source(1) is cam1, the stream that the default
// view names.
std::string source(int i) {
    return R"({"id": "5ac00000-0000-4000-8000-00000000000)" + std::to_string(i) + R"(", "name": "cam)" +
           std::to_string(i) + R"(", "friendly_name": "Cam", "streams": [{"is_ptz": 0}], "is_reachable": 1})";
}

// The site's API, answered from files that the tests rewrite.
struct api_site_t {
    // Declared before the server, which is started on this folder's path. Members are destroyed in
    // reverse order, so the folder outlasts the server.
    scratch_dir_t data;
    std::unique_ptr<site_server_t> server;
    api_site_t() {
        server = std::make_unique<site_server_t>(site_server_t::config_t{data.path().string(), false});
    }
    // Run before every test, because the tests overwrite these files in the one shared instance.
    // The view lists cam1 alone, which leaves the second source without a view.
    void write_defaults() {
        data.write("api/v2/sources.json", envelope("[" + source(1) + ", " + source(2) + "]"));
        data.write("api/v2/views.json",
                   envelope(R"([{"id": "0f000000-0000-4000-8000-000000000001", "streams": ["cam1"],
                                 "default_width": 1280, "default_height": 720}])"));
        data.write("api/v2/livestreams/alive.json", envelope("[]"));
        data.write("api/v2/recordings/active.json",
                   envelope(R"([{"id": "4ec00000-0000-4000-8000-000000000001", "name": "Match",
                                 "court": {"name": "Court 0"}}])"));
        data.write(std::string("api/v2/users/") + user_id + ".json",
                   envelope(std::string(R"({"id": ")") + user_id + R"(", "name": "Coach"})"));
    }
    // Made on first use and kept until the process ends, so the tests share one running server.
    static api_site_t& get() {
        static api_site_t instance;
        return instance;
    }
};

class DataStorePoll : public DataStoreFixture {
protected:
    api_site_t& site_server = api_site_t::get();
    site_server_t& server = *site_server.server;
    // The initialisers build on each other: the server reference needs the site above it, and the
    // address needs the server's port. Their order must stay.
    QString address = QString("http://127.0.0.1:%1").arg(server.port());
    int sources_updated = 0;
    QStringList tokens_posted;

    void SetUp() override {
        server.reset();
        server.settings(R"({"any_encoding": true})");
        site_server.write_defaults();
        sites->tokens[site(0).value("id").toString()] = "token-0";
        sites->tokens[site(1).value("id").toString()] = "token-1";
        enter_one_site(address);
        // The counter moves when posts are delivered, so a test calls deliver_posts() before
        // reading it.
        center.add_observer(NotificationNames::sourcesUpdated, nullptr, store.get(),
                            [this](const platform::notification_t&) { ++sources_updated; });
        center.add_observer(NotificationNames::bearerToken, nullptr, store.get(),
                            [this](const platform::notification_t& n) {
                                tokens_posted.push_back(n.user_info.value("token").toString());
                            });
    }

    std::vector<std::string> paths(const nlohmann::json& log) {
        std::vector<std::string> out;
        for (const auto& entry : log)
            out.push_back(entry.at("path"));
        return out;
    }
    // One poll, until its requests are answered (and their answers handled).
    nlohmann::json poll(std::size_t requests) {
        // The log runs on since the last reset. Its length before the poll marks where the entries
        // of this poll begin.
        const auto before = server.requests().size();
        store->poll_api();
        // The count alone would not do, since a delayed request is already logged while its answer
        // is outstanding; a status shows that it was answered. The number passed in is a minimum.
        EXPECT_TRUE(eventually_with_events([&] {
            auto log = server.requests();
            return log.size() >= before + requests &&
                   std::all_of(log.begin(), log.end(), [](const auto& e) { return e.contains("status"); });
        }));
        // The last answer reaches the client a little after the server logged it.
        run_events_for(200ms);
        // Read again after the wait, so that an extra request that came late is in the returned
        // part and can fail a comparison.
        auto log = server.requests();
        return nlohmann::json(std::vector<nlohmann::json>(log.begin() + before, log.end()));
    }
    // The reference points into the log passed in, which therefore has to outlive it. A missing
    // path throws, which ends the test with the path named.
    static const nlohmann::json& entry(const nlohmann::json& log, const std::string& path) {
        for (const auto& e : log)
            if (e.at("path") == path)
                return e;
        throw std::runtime_error("no request of " + path);
    }
    // Header names are compared without regard to letter case, as HTTP treats them.
    static bool has_header(const nlohmann::json& e, const char* name) {
        for (const auto& pair : e.at("headers"))
            if (strcasecmp(pair.at(0).get<std::string>().c_str(), name) == 0)
                return true;
        return false;
    }
};

TEST_F(DataStorePoll, AsksForTheViewsOnceTheSourcesAnswerAndFillsBothLists) {
    // Holding back the sources' answer makes the order visible: the views must be asked after it,
    // while the other requests need not wait.
    server.script(R"({"path": "/api/v2/sources", "delay": 0.3, "times": 1})");
    auto log = poll(4);
    std::vector<std::string> expected{"/api/v2/sources", "/api/v2/livestreams/alive",
                                      "/api/v2/recordings/active", "/api/v2/views"};
    auto got = paths(log);
    // Both sides are sorted because the requests sent together may be logged in any order. The
    // place of the views is checked separately below.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "no user request before the page reported a user";
    EXPECT_EQ(log.back().at("path"), "/api/v2/views");
    // Sent along with the rest, the views request would carry nearly the same time as the sources.
    // A gap above 0.25 s shows that it waited for the 0.3 s delay, with 0.05 s to spare.
    EXPECT_GT(entry(log, "/api/v2/views").at("time").get<double>(),
              entry(log, "/api/v2/sources").at("time").get<double>() + 0.25);
    EXPECT_FALSE(has_header(entry(log, "/api/v2/sources"), "If-None-Match"));
    ASSERT_EQ(store->sources().size(), 2);
    EXPECT_EQ(store->sources()[0].name, "cam1");
    EXPECT_TRUE(store->sources()[0].view_id) << "matched to the view of its stream";
    EXPECT_FALSE(store->sources()[1].view_id);
    ASSERT_EQ(store->views().size(), 1);
    EXPECT_EQ(store->views()[0].size, QSizeF(1280, 720));
    ASSERT_EQ(store->active_sessions().size(), 1);
    deliver_posts();
    EXPECT_EQ(sources_updated, 1);
    EXPECT_EQ(tokens_posted, QStringList{QString("token-0")});
    EXPECT_EQ(store->get_source_for_name("cam2")->id, store->sources()[1].id);
    EXPECT_FALSE(store->get_source_for_name("cam3"));

    // Unchanged sources answer 304: the views are asked and answered, but nothing is replaced.
    const auto views = store->views();
    // Emptied so that a views answer taken over by mistake would show up as a lost view.
    site_server.data.write("api/v2/views.json", envelope("[]"));
    log = poll(4);
    EXPECT_TRUE(has_header(entry(log, "/api/v2/sources"), "If-None-Match"));
    EXPECT_EQ(entry(log, "/api/v2/sources").at("status"), 304);
    EXPECT_EQ(entry(log, "/api/v2/views").at("status"), 200);
    EXPECT_FALSE(has_header(entry(log, "/api/v2/views"), "If-None-Match"));
    // The views answered 200 with an empty list, yet the old ones stay: the two lists are replaced
    // together, and the sources had not changed.
    EXPECT_EQ(store->views(), views);
    deliver_posts();
    EXPECT_EQ(sources_updated, 1);
}

TEST_F(DataStorePoll, AFailedViewsRequestKeepsBothListsUntilATickBringsBoth) {
    poll(4);
    const auto sources = store->sources();
    site_server.data.write("api/v2/sources.json", envelope("[" + source(3) + "]"));
    server.script(R"({"path": "/api/v2/views", "status": 500, "times": 1})");
    poll(4);
    EXPECT_EQ(store->sources(), sources) << "the new sources wait for views of the same tick";
    // The sources were not revalidated against the answer that was dropped.
    poll(4);
    // Had the store kept the validator of the dropped answer, this request would have drawn a 304
    // and cam3 would not have arrived.
    ASSERT_EQ(store->sources().size(), 1);
    EXPECT_EQ(store->sources()[0].name, "cam3");
    deliver_posts();
    // One post from the first poll and one from the last; the tick with the failed request posts
    // none.
    EXPECT_EQ(sources_updated, 2);
}

TEST_F(DataStorePoll, ActiveSessionsAndTheUserFollowTheirAnswers) {
    // With a user set, each poll also asks for that user, which raises the number of requests from
    // four to five.
    store->setup_user(user_id, false);
    auto log = poll(5);
    EXPECT_TRUE(has_header(entry(log, std::string("/api/v2/users/") + user_id), "Userid"));
    ASSERT_TRUE(store->user());
    EXPECT_EQ(store->user()->name, "Coach");
    ASSERT_EQ(store->active_sessions().size(), 1);

    // 304 for both: both kept.
    log = poll(5);
    EXPECT_EQ(entry(log, std::string("/api/v2/users/") + user_id).at("status"), 304);
    EXPECT_EQ(entry(log, "/api/v2/recordings/active").at("status"), 304);
    ASSERT_TRUE(store->user());
    EXPECT_EQ(store->active_sessions().size(), 1);

    site_server.data.write("api/v2/recordings/active.json", envelope("[]"));
    poll(5);
    // A new answer with an empty list clears the sessions, unlike the 304 before it, which kept
    // them.
    EXPECT_TRUE(store->active_sessions().isEmpty());
}

TEST_F(DataStorePoll, NothingIsAskedOrPostedWithoutAToken) {
    sites->tokens.clear();
    store->poll_api();
    // There is no event to wait for, so a fixed time gives an unwanted request the chance to
    // appear.
    run_events_for(300ms);
    deliver_posts();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(tokens_posted.isEmpty());
}

TEST_F(DataStorePoll, AnotherSiteStartsFromNothingEvenWhereItsAnswersAreUnchanged) {
    store->setup_user(user_id, false);
    poll(5);
    ASSERT_FALSE(store->sources().isEmpty());
    ASSERT_TRUE(store->user());
    // The next site is served by the same server with the same answers.
    store->close_site();
    EXPECT_TRUE(store->sources().isEmpty());
    EXPECT_TRUE(store->views().isEmpty());
    EXPECT_TRUE(store->active_sessions().isEmpty());
    EXPECT_FALSE(store->user());
    dashboard->loaded = false;
    auto next = site(1);
    sites->monitors.back().push_back(next);
    store->enter_site(next);
    // The newest subscription is the one made for the site just entered. Answering it with the
    // same address puts both sites on one server.
    answer(sites->subscriptions.size() - 1, address);
    ASSERT_EQ(store->selected_site(), next);
    auto log = poll(5);
    // A validator carried over from the first site would draw a 304 from this server, and the
    // lists just emptied would stay empty.
    for (const auto& e : log)
        EXPECT_FALSE(has_header(e, "If-None-Match")) << e.at("path");
    EXPECT_EQ(store->sources().size(), 2);
    EXPECT_TRUE(store->user());
    EXPECT_EQ(tokens_posted.back(), "token-1");
}

TEST_F(DataStorePoll, AnswersOfTheSiteBeforeAreDropped) {
    server.script(R"([{"path": "/api/v2/views", "delay": 0.5, "times": 1},
                      {"path": "/api/v2/recordings/active", "delay": 0.5, "times": 1}])");
    store->poll_api();
    // The views are asked once the sources have answered, so a fourth request proves that the
    // sources' answer is in while the two delayed ones are still outstanding.
    ASSERT_TRUE(eventually_with_events([&] { return server.requests().size() >= 4; }));
    store->close_site();
    // Twice the 0.5 s delay, so that the late answers fall within the wait and would fill the
    // lists if they were accepted.
    run_events_for(1000ms);
    EXPECT_TRUE(store->sources().isEmpty());
    EXPECT_TRUE(store->active_sessions().isEmpty());
}

} // namespace
