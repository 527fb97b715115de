// Seen from outside: the application state started with the demo profile (the demo site's cloud
// and customer code in its settings) over the short demo site, with the real sites service.

#include "app/Classes/DataStore.hpp"
#include "real_sites.hpp"

#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::fake_dashboard_t;
using korvane::test::run_events_for;
using korvane::test::site_server_t;

// Runs the application state against a local server holding the short demo site, first through its
// launch and then through steady polling. The cloud address, CA file and customer code go into the
// settings before the store is built, and a fake dashboard hands over the site token on load,
// which is what a signed-in page would do. Output and requests are checked in two stages: silence
// and then entry into the site, followed by request counts over a fixed stretch of time once a
// user is set.
TEST(DemoProfile, EntersTheDemoSiteAndPollsItEverySecond) {
    const fs::path& demo = korvane::test::short_demo_site();
    site_server_t server({demo.string(), false, true});
    const auto& cloud = server.cloud();
    nlohmann::json customer;
    // If the file can't be opened, the JSON parse throws and the test ends here rather than going
    // on with an empty customer.
    std::ifstream(demo / "cloud/api/v2/customers" / (cloud.customer_code + ".json")) >> customer;
    const auto& demo_site = customer.at("json").at("sites").at(0);
    const QString site_id = QString::fromStdString(demo_site.at("id"));

    korvane::test::real_sites_t profile;
    auto& settings = profile.settings;
    settings->set_value(Sites::cloudBaseUrlKey, QString("https://127.0.0.1:%1").arg(cloud.port));
    settings->set_value(Sites::extraCaFileKey, QString::fromStdString(cloud.ca_file));
    settings->set_value(DataStore::customerCodeKey, QString::fromStdString(cloud.customer_code));
    // The page's sign-in hands the site's token over once the page is loaded.
    auto config = profile.config([&](fake_dashboard_t& dashboard) {
        dashboard.on_load = [&](const QString&, const QString& site) {
            profile.sites.setTokenForSite("demo-token", site);
        };
    });
    // Taken before the store exists, so the time measured below can't come out shorter than the
    // store's own delay.
    const auto made = std::chrono::steady_clock::now();
    DataStore store(config);

    // Stops 100 ms short of the 2 s start, so events are processed but nothing may have been
    // printed or requested yet.
    run_events_for(1900ms);
    EXPECT_TRUE(profile.out.str().empty()) << "nothing before the start 2 s after launch";
    EXPECT_TRUE(server.requests().empty());
    ASSERT_TRUE(eventually_with_events(
        [&] { return profile.out.str().find("Loading dashboard") != std::string::npos; }));
    EXPECT_GE(std::chrono::steady_clock::now() - made, 2s);
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port());
    // Compares the whole output, so an extra line or a different order fails as well.
    EXPECT_EQ(profile.out.str(), "Entering site " + demo_site.at("name").get<std::string>() +
                                     "\nConnected to " + address + "\nLoading dashboard\n");
    EXPECT_EQ(store.selected_view(), DataStore::SelectedView::Dashboard);
    EXPECT_EQ(store.selected_site().value("id").toString(), site_id);

    server.reset();
    // The demo page's user.
    store.setup_user("d3e0a000-0000-4000-8000-000000000006", false);
    run_events_for(3500ms);
    std::map<std::string, int> asked;
    for (const auto& entry : server.requests())
        ++asked[entry.at("path").get<std::string>()];
    for (const char* path :
         {"/api/v2/sources", "/api/v2/views", "/api/v2/livestreams/alive", "/api/v2/recordings/active",
          "/api/v2/users/d3e0a000-0000-4000-8000-000000000006"}) {
        // A one-second poll fires three or four times in 3.5 s, depending on its phase: at 0.7,
        // 1.7 and 2.7 s, or at 0.2, 1.2, 2.2 and 3.2 s. A path that was not requested reads as 0
        // and fails here.
        EXPECT_GE(asked[path], 3) << path;
        EXPECT_LE(asked[path], 4) << path;
    }
    EXPECT_FALSE(store.sources().isEmpty()) << "the demo site's cameras";
    EXPECT_FALSE(store.views().isEmpty());
    ASSERT_TRUE(store.user());
    EXPECT_EQ(store.user()->name, "Demo User");
}

} // namespace
