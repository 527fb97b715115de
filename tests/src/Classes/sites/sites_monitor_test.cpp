// The sites service's monitor, subscriptions and tokens over the sites of a looked-up customer.

#include "Classes/SiteDictionary.hpp"
#include "Classes/Sites.hpp"

#include "cloud_fixture.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::server_config_t;
using korvane::test::cloud_t;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using platform::settings_store_t;

// What a connection block saw, from whichever thread.
struct seen_t {
    std::mutex mutex;
    std::vector<std::optional<QString>> texts;
    std::vector<std::thread::id> threads;

    SiteSubscription::ConnectionChangedBlock block() {
        return [this](std::optional<QString> text) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(text));
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

QString site_text(int i) {
    return QString::fromStdString(cloud_t::site_id(i));
}

class SitesService : public ::testing::Test {
protected:
    cloud_t& cloud = cloud_t::get();
    scratch_dir_t dir;
    std::shared_ptr<settings_store_t> settings =
        std::make_shared<settings_store_t>(QString::fromStdString((dir / "settings.conf").string()));
    Sites sites{Sites::config_t{settings, QString::fromStdString(dir.path().string())}};

    void SetUp() override {
        cloud.site_a->reset();
        cloud.site_b->reset();
    }

    QVariantList two_sites() {
        QVariantList list;
        for (int i = 0; i < 2; ++i) {
            auto json = cloud.site(i);
            list.push_back(
                QVariantMap{{"id", QString::fromStdString(json.at("id"))},
                            {"name", QString::fromStdString(json.at("name"))},
                            {"hostname", QString::fromStdString(json.value("hostname", ""))},
                            {"local_address", QString::fromStdString(json.at("local_address"))},
                            {"remote_address", QString::fromStdString(json.at("remote_address"))}});
        }
        return list;
    }
};

TEST_F(SitesService, ASubscriptionHearsTheReachableServerOnAnIoThread) {
    sites.startMonitor(two_sites());
    auto monitor = sites.getMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sync_objects"));

    seen_t seen;
    auto subscription = monitor->subscribeToSite(site_text(0), seen.block());
    ASSERT_TRUE(eventually_with_events([&] { return seen.size() >= 1; }));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.texts[0], QString::fromStdString(cloud_t::address(*cloud.site_a)));
        EXPECT_NE(seen.threads[0], std::this_thread::get_id());
    }
    // The local address goes down: the remote one takes over.
    cloud.site_a->settings(R"({"ping": "down"})");
    ASSERT_TRUE(eventually_with_events([&] { return seen.size() >= 2; }, 20s));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.texts[1], QString::fromStdString(cloud_t::address(*cloud.site_b)));
    }
    subscription->unsubscribe();
    EXPECT_FALSE(subscription->isSubscribed());
    subscription->unsubscribe();
    cloud.site_a->settings(R"({"ping": "up"})");
    const auto heard = seen.size();
    run_events_for(2500ms);
    EXPECT_EQ(seen.size(), heard) << "an ended subscription hears nothing";

    EXPECT_THROW(monitor->subscribeToSite("5a17e000-0000-4000-8000-0000000000aa", seen.block()),
                 std::runtime_error);
    EXPECT_THROW(monitor->subscribeToSite("not a site", seen.block()), std::runtime_error);
}

TEST_F(SitesService, AFactorySubscribesToItsSiteAndOutlivesAReplacedMonitor) {
    sites.startMonitor(two_sites());
    auto factory = sites.getMonitor()->subscriptionFactoryForSite(site_text(1));
    std::weak_ptr<SitesMonitor> first = sites.getMonitor();
    // The service moves on; the factory and its subscriptions keep their monitor.
    sites.startMonitor(two_sites());
    EXPECT_FALSE(first.expired());
    EXPECT_NE(first.lock(), sites.getMonitor());

    seen_t seen;
    auto subscription = factory->subscribeWithConnectionChangedBlock(seen.block());
    ASSERT_TRUE(eventually_with_events([&] { return seen.size() >= 1; }));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.texts[0], QString::fromStdString(cloud_t::address(*cloud.site_b)));
    }
    // The core's maker is the same subscription underneath.
    seen_t core_seen;
    auto core_subscription = factory->impl()(SiteSubscription::subscriberFor(core_seen.block()));
    ASSERT_TRUE(eventually_with_events([&] { return core_seen.size() >= 1; }));
    // Subscriptions of the core's maker do not hold the monitor: they end first.
    core_subscription = {};
    factory.reset();
    EXPECT_FALSE(first.expired());
    subscription.reset();
    EXPECT_TRUE(first.expired());
    EXPECT_THROW(sites.getMonitor()->subscriptionFactoryForSite("5a17e000-0000-4000-8000-0000000000aa"),
                 std::runtime_error);
}

TEST(SiteSubscriptionText, LeavesOutTheSchemesDefaultPort) {
    struct case_t {
        const char* server;
        const char* text;
    };
    for (const auto& c : std::vector<case_t>{{"https://court.example:443", "https://court.example"},
                                             {"http://court.example:80", "http://court.example"},
                                             {"https://court.example:8443", "https://court.example:8443"},
                                             {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"},
                                             {"http://[::1]:8080", "http://[::1]:8080"}}) {
        std::optional<QString> seen;
        SiteSubscription::subscriberFor([&](std::optional<QString> text) { seen = text; })(
            server_config_t::from_string(c.server, false));
        EXPECT_EQ(seen, QString(c.text)) << c.server;
    }
    std::optional<QString> none = QString("x");
    SiteSubscription::subscriberFor([&](std::optional<QString> text) { none = text; })(std::nullopt);
    EXPECT_FALSE(none);
}

TEST_F(SitesService, TokensReachTheCoreOnlyForKnownSites) {
    EXPECT_FALSE(sites.getTokenForSite(site_text(0)));
    sites.setTokenForSite("early", site_text(0));
    sites.startMonitor(two_sites());
    EXPECT_FALSE(sites.getTokenForSite(site_text(0))) << "a token given before the monitor is not kept";
    sites.setTokenForSite("token-a", site_text(0));
    sites.setTokenForSite("token-x", "5a17e000-0000-4000-8000-0000000000aa");
    sites.setTokenForSite("token-y", "not a site");
    EXPECT_EQ(sites.getTokenForSite(site_text(0)), QString("token-a"));
    EXPECT_FALSE(sites.getTokenForSite(site_text(1)));
    EXPECT_FALSE(sites.getTokenForSite("5a17e000-0000-4000-8000-0000000000aa"));
    // Upper-case id text names the same site.
    EXPECT_EQ(sites.getTokenForSite(site_text(0).toUpper()), QString("token-a"));
}

TEST_F(SitesService, RefreshStateStartsRenewalOnlyWithEveryKeyAndAWideExpiry) {
    sites.startMonitor(two_sites());
    sites.setTokenForSite("set-token", site_text(0));
    const QString authority = QString::fromStdString(cloud_t::address(*cloud.site_a)) + "/";
    const QVariantMap oidc{{"authority", authority}, {"client_id", "test-client"}};
    auto state = [](QVariant exp) {
        QVariantMap profile;
        if (exp.isValid())
            profile.insert("exp", exp);
        return QVariantMap{
            {"id_token", "id-token"}, {"refresh_token", "refresh-token"}, {"profile", profile}};
    };
    auto renewals = [&] {
        std::size_t count = 0;
        for (const auto& entry : cloud.site_a->requests())
            count += entry.at("path").get<std::string>().find("oauth/token") != std::string::npos;
        return count;
    };

    // A key missing: the token stays what was set.
    sites.setRefreshState(state(QVariant()), oidc, site_text(0));
    sites.setRefreshState(state(4102444800LL), QVariantMap{{"authority", authority}}, site_text(0));
    auto no_refresh_token = state(4102444800LL);
    no_refresh_token.remove("refresh_token");
    sites.setRefreshState(no_refresh_token, oidc, site_text(0));
    EXPECT_EQ(sites.getTokenForSite(site_text(0)), QString("set-token"));

    // Expiry in 2100, past a 32-bit second count: no renewal now (a 32-bit read would wrap into
    // the past and renew at once).
    sites.setRefreshState(state(4102444800LL), oidc, site_text(0));
    EXPECT_EQ(sites.getTokenForSite(site_text(0)), QString("id-token"));
    run_events_for(1500ms);
    EXPECT_EQ(renewals(), 0u);

    // An expiry that is near renews at once: what the check above would have seen.
    const auto soon = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() + 2s)
                          .count();
    sites.setRefreshState(state(QVariant::fromValue<qint64>(soon)), oidc, site_text(0));
    EXPECT_TRUE(eventually_with_events([&] { return renewals() > 0; }, 10s));
}

} // namespace
