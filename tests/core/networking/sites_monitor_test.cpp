// The sites monitor with two test site servers as a site's local and remote address.

#include "networking/sync/sites_monitor.hpp"

#include "networking/api/api.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "sites_support.hpp"
#include "utils/trace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using korvane::server_config_t;
using korvane::sites_monitor_t;
using korvane::schemas::site_t;
using korvane::schemas::uuid_t;
using korvane::test::address;
using korvane::test::eventually;
using korvane::test::recorder_t;
using korvane::test::site_server_t;

// What a subscriber saw: the address text (or nothing), remote or not, and the token then.
struct seen_t {
    std::optional<std::string> address;
    bool is_remote = false;
    std::optional<std::string> token;
    std::thread::id thread;
    // Kept so that a test can call the token getter again after the callback has returned.
    std::optional<server_config_t> config;
    // Token, thread and configuration are left out on purpose: expected values made by at() don't
    // have them, and tests check them one by one.
    bool operator==(const seen_t& other) const {
        return address == other.address && is_remote == other.is_remote;
    }
};

// Lets a failed comparison print the address and the remote mark, the two values that equality
// looks at.
std::ostream& operator<<(std::ostream& out, const seen_t& seen) {
    return out << (seen.address ? *seen.address : "-") << (seen.is_remote ? " (remote)" : "");
}

const uuid_t site_a{"6d1a3c4e-0000-4000-8000-00000000000a"};
const uuid_t site_b{"6d1a3c4e-0000-4000-8000-00000000000b"};

// Each test has its own pair of servers, so taking one down or counting its pings doesn't touch
// another test. Monitors are locals of the test bodies and are gone before these servers and the
// runner.
class SitesMonitor : public ::testing::Test {
protected:
    site_server_t local{{site_server_t::fixtures_dir(), false}};
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    // Two I/O threads; LateSubscribersAreFedOnceUnlessGone blocks exactly that many and must be
    // changed along with this number.
    korvane::io_context_runner_t runner{2, true};

    site_t site(const uuid_t& id, const std::string& name, std::string local_address,
                std::string remote_address) {
        // site_t takes the remote address before the local one, the reverse of this helper's
        // parameters. Both are strings, so a swap would compile.
        return site_t{id, name, std::nullopt, std::move(remote_address), std::move(local_address)};
    }
    // Both sites point at the same two servers, so a server's ping log does not tell which site
    // asked.
    std::vector<site_t> two_sites() {
        return {site(site_a, "A", address(local), address(remote)),
                site(site_b, "B", address(local), address(remote))};
    }

    // Holds the recorder by reference. Tests declare the recorder before the subscription, so the
    // subscription ends first.
    static sites_monitor_t::subscriber_t recording(recorder_t<seen_t>& into) {
        return [&into](std::optional<server_config_t> config) {
            seen_t seen;
            seen.thread = std::this_thread::get_id();
            if (config) {
                seen.address = config->to_string();
                seen.is_remote = config->is_remote_connection;
                // The getter is called inside the callback, so the token recorded is the one in
                // force at that moment.
                seen.token = config->bearer_token_getter();
            }
            seen.config = config;
            into(seen);
        };
    }

    static seen_t at(std::optional<std::string> address, bool is_remote) {
        seen_t seen;
        seen.address = std::move(address);
        seen.is_remote = is_remote;
        return seen;
    }
    seen_t at_local() { return at(address(local), false); }
    seen_t at_remote() { return at(address(remote), true); }
};

TEST_F(SitesMonitor, FollowsLocalThenRemoteThenNone) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> seen;
    // Capturing starts before the subscription, because the first report already logs a change.
    testing::internal::CaptureStderr();
    auto subscription = monitor.subscribe(site_a, recording(seen), false);
    ASSERT_TRUE(seen.wait_for_size(1));
    EXPECT_EQ(seen.get()[0], at_local());
    // The first report comes from another thread and not from inside subscribe().
    EXPECT_NE(seen.get()[0].thread, std::this_thread::get_id());

    // With local down and remote still up, the next report must be the remote address; taking
    // remote down as well then gives an empty configuration.
    local.settings(R"({"ping": "down"})");
    ASSERT_TRUE(seen.wait_for_size(2, 15s));
    EXPECT_EQ(seen.get()[1], at_remote());

    remote.settings(R"({"ping": "down"})");
    ASSERT_TRUE(seen.wait_for_size(3, 15s));
    EXPECT_EQ(seen.get()[2], at(std::nullopt, false));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("reachability of 'A' changed: " + address(local)), std::string::npos) << log;
    EXPECT_NE(log.find("reachability of 'A' changed: " + address(remote)), std::string::npos) << log;
    EXPECT_NE(log.find("reachability of 'A' changed: no connection"), std::string::npos) << log;
}

TEST_F(SitesMonitor, RemoteFlipWhileLocalAnswersCallsNobody) {
    // Set before the monitor exists, so the first report is made with remote already down.
    remote.settings(R"({"ping": "down"})");
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> seen;
    auto subscription = monitor.subscribe(site_a, recording(seen), false);
    ASSERT_TRUE(seen.wait_for_size(1));
    EXPECT_EQ(seen.get()[0], at_local());
    // Counted before remote comes up; a higher count later shows that remote was asked again.
    auto pings = korvane::test::requests_to(remote, "/api/v2/ping").size();
    remote.settings(R"({"ping": "up"})");
    ASSERT_TRUE(
        eventually([&] { return korvane::test::requests_to(remote, "/api/v2/ping").size() > pings; }));
    // Gives a wrong second report time to arrive, since the ping reaches the server before the
    // monitor has its answer.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SitesMonitor, NeitherAddressGivesNothingOnce) {
    local.settings(R"({"ping": "down"})");
    remote.settings(R"({"ping": "down"})");
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> seen;
    auto subscription = monitor.subscribe(site_a, recording(seen), false);
    ASSERT_TRUE(seen.wait_for_size(1));
    EXPECT_EQ(seen.get()[0], at(std::nullopt, false));
    // A second ping shows that checking goes on after the failure. An unchanged result is not
    // reported again.
    ASSERT_TRUE(eventually([&] { return korvane::test::requests_to(local, "/api/v2/ping").size() >= 2; }));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SitesMonitor, LateSubscribersAreFedOnceUnlessGone) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> first, late, gone;
    auto subscription = monitor.subscribe(site_a, recording(first), false);
    ASSERT_TRUE(first.wait_for_size(1));

    // Both I/O threads held, so the feed cannot run before the unsubscription.
    std::promise<void> release;
    auto released = release.get_future().share();
    // One blocking handler per I/O thread. Each holds its own copy of the shared future, so the
    // two can wait on one promise.
    for (int i = 0; i < 2; ++i)
        boost::asio::post(runner.io_context(), [released] { released.wait(); });
    auto late_subscription = monitor.subscribe(site_a, recording(late), false);
    { auto gone_subscription = monitor.subscribe(site_a, recording(gone), false); }
    // The address is known by now, yet subscribe() does not call back itself: the feed is queued
    // on the I/O threads, which are still blocked.
    EXPECT_EQ(late.size(), 0u);
    release.set_value();

    ASSERT_TRUE(late.wait_for_size(1));
    EXPECT_EQ(late.get()[0], at_local());
    EXPECT_NE(late.get()[0].thread, std::this_thread::get_id());
    // Time for a second feed, or one to the subscriber that left, to show up before the counts are
    // checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(late.size(), 1u);
    EXPECT_EQ(gone.size(), 0u);
    // Feeding a newcomer does not repeat the report to those who already had it.
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(SitesMonitor, TokenRequiringSubscribersWaitForAToken) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> plain, needs_token;
    testing::internal::CaptureStderr();
    auto a = monitor.subscribe(site_a, recording(plain), false);
    auto b = monitor.subscribe(site_a, recording(needs_token), true);
    ASSERT_TRUE(plain.wait_for_size(1));
    // The address has been reported to the plain subscriber, so the other one is now held back by
    // the missing token alone.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(needs_token.size(), 0u);
    EXPECT_FALSE(monitor.get_bearer_token(site_a));

    // Called on the caller's thread at every set, the plain subscriber not at all.
    monitor.set_bearer_token(site_a, "first-token");
    // Checked without waiting: the callback has run before set_bearer_token returns.
    ASSERT_EQ(needs_token.size(), 1u);
    EXPECT_EQ(needs_token.get()[0], at_local());
    EXPECT_EQ(needs_token.get()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(needs_token.get()[0].token, "first-token");
    monitor.set_bearer_token(site_a, "first-token");
    // Setting the same token again still calls, so equal tokens are not filtered out.
    EXPECT_EQ(needs_token.size(), 2u);
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_EQ(monitor.get_bearer_token(site_a), "first-token");
    EXPECT_FALSE(monitor.get_bearer_token(site_b));
    // Asking for the token of an unknown site gives nothing, where subscribing to one throws.
    EXPECT_FALSE(monitor.get_bearer_token(uuid_t{"6d1a3c4e-0000-4000-8000-0000000000ff"}));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bearer token is missing"), std::string::npos) << log;
    // The missing token is logged as a fact; the value set later must not appear in the text.
    EXPECT_EQ(log.find("first-token"), std::string::npos) << log;
}

TEST_F(SitesMonitor, RefresherAloneNeverCallsTokenSubscribers) {
    // The sign-in is good for 3600 seconds, so the token handed over is still current and can be
    // compared throughout the test.
    auto sign_in = nlohmann::json::parse(local.control("POST", "sign_in", R"({"exp_in": 3600})"));
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> plain, needs_token;
    auto a = monitor.subscribe(site_a, recording(plain), false);
    auto b = monitor.subscribe(site_a, recording(needs_token), true);
    ASSERT_TRUE(plain.wait_for_size(1));

    korvane::id_token_refresher_t::config_t config{
        korvane::url_t::from_string(address(local) + "/auth", true),
        "test-client",
        {"openid", "email", "offline_access"}};
    // The server gives the expiry as seconds since the epoch, which are turned into the
    // refresher's time point here.
    korvane::id_token_refresher_t::state_t state{
        sign_in.at("id_token"), sign_in.at("refresh_token"),
        korvane::id_token_refresher_t::time_point_t(
            std::chrono::seconds(sign_in.at("exp").get<std::int64_t>()))};
    monitor.initiate_refresh(site_a, config, state);
    // The refresher's token is there as soon as initiate_refresh returns, without any call to
    // set_bearer_token.
    EXPECT_EQ(monitor.get_bearer_token(site_a), sign_in.at("id_token").get<std::string>());
    // The getter of a configuration handed out follows the refresher too.
    EXPECT_EQ(plain.get()[0].config->bearer_token_getter(), sign_in.at("id_token").get<std::string>());
    std::this_thread::sleep_for(200ms);
    // Starting the refresher does not wake subscribers that need a token. It takes
    // set_bearer_token to do that, as the next step shows.
    EXPECT_EQ(needs_token.size(), 0u);

    // A later token set by the application counts as set but is not what requests send.
    monitor.set_bearer_token(site_a, "app-token");
    ASSERT_EQ(needs_token.size(), 1u);
    // The call was caused by "app-token", but the getter answers with the refresher's token, which
    // takes precedence.
    EXPECT_EQ(needs_token.get()[0].token, sign_in.at("id_token").get<std::string>());
    EXPECT_EQ(monitor.get_bearer_token(site_a), sign_in.at("id_token").get<std::string>());

    // A refresher that cannot be built leaves the old one in place.
    config.authority = korvane::url_t::from_string("http://sign-in.site.test/auth", true);
    EXPECT_THROW(monitor.initiate_refresh(site_a, config, state), std::runtime_error);
    EXPECT_EQ(monitor.get_bearer_token(site_a), sign_in.at("id_token").get<std::string>());
}

TEST_F(SitesMonitor, IdsCountAcrossSitesAndUnknownSitesThrow) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    recorder_t<seen_t> seen;
    auto one = monitor.subscribe(site_a, recording(seen), false);
    auto two = monitor.subscribe(site_b, recording(seen), false);
    auto three = monitor.subscribe(site_a, recording(seen), false);
    // One counter serves the whole monitor: site A gets 1, site B gets 2 and the next on site A
    // gets 3.
    EXPECT_EQ(one.id(), 1u);
    EXPECT_EQ(two.id(), 2u);
    EXPECT_EQ(three.id(), 3u);
    const uuid_t unknown{"6d1a3c4e-0000-4000-8000-0000000000ff"};
    try {
        monitor.subscribe(unknown, recording(seen), false);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown site id");
    }
    EXPECT_THROW(monitor.site_monitor(unknown), std::runtime_error);
    // A token for an unknown site is dropped without an error, unlike the two calls above.
    monitor.set_bearer_token(unknown, "x");
    // The id is 5 because the refused subscription to the unknown site had already used up 4. This
    // subscription is a temporary and ends with the statement.
    EXPECT_EQ(monitor.subscription_factory(site_b, false)(recording(seen)).id(), 5u);

    // Moving hands the subscription over; the moved-from handle ends nothing.
    auto moved = std::move(one);
    { auto empty = std::move(one); }
    // A default-made handle holds no subscription, so the first assignment has nothing to end.
    sites_monitor_t::subscription_t assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.id(), 1u);
    assigned = std::move(three); // ends subscription 1
    EXPECT_EQ(assigned.id(), 3u);
}

// When one address serves as both, the result counts as a remote connection even though it is also
// the local address.
TEST_F(SitesMonitor, SameTextForBothAddressesIsRemote) {
    sites_monitor_t monitor({site(site_a, "A", address(local), address(local))}, runner.io_context());
    recorder_t<seen_t> seen;
    auto subscription = monitor.subscribe(site_a, recording(seen), false);
    ASSERT_TRUE(seen.wait_for_size(1));
    EXPECT_EQ(seen.get()[0], at(address(local), true));
}

TEST_F(SitesMonitor, DuplicatedSiteIdUsesTheFirstForReadsAndBothForWrites) {
    // A third server gives the second entry an address of its own, so that its pings, if there
    // were any, could be told apart.
    site_server_t other{{site_server_t::fixtures_dir(), false}};
    auto sign_in = nlohmann::json::parse(other.control("POST", "sign_in", R"({"exp_in": -60})"));
    sites_monitor_t monitor({site(site_a, "first", address(local), address(remote)),
                             site(site_a, "second", address(other), address(other))},
                            runner.io_context());
    recorder_t<seen_t> seen;
    auto subscription = monitor.subscribe(site_a, recording(seen), false);
    ASSERT_TRUE(seen.wait_for_size(1));
    EXPECT_EQ(seen.get()[0], at_local());
    // Subscribing starts checks for the first entry with the id; the second one's server sees no
    // ping.
    EXPECT_TRUE(korvane::test::requests_to(other, "/api/v2/ping").empty());

    // Both sites renew: two grants of one sign-in reach the sign-in server.
    korvane::id_token_refresher_t::config_t config{korvane::url_t::from_string(address(other), true),
                                                   "test-client",
                                                   {"openid", "email", "offline_access"}};
    // The empty expiry is the epoch, long past, so both refreshers renew straight away.
    korvane::id_token_refresher_t::state_t state{sign_in.at("id_token"), sign_in.at("refresh_token"), {}};
    // Both entries send the same refresh token. Without rotation the first grant does not use it
    // up for the second.
    other.settings(R"({"token_rotate": false})");
    monitor.initiate_refresh(site_a, config, state);
    EXPECT_TRUE(eventually([&] { return korvane::test::requests_to(other, "/oauth/token").size() == 2; }));
}

TEST_F(SitesMonitor, SubscribersMayReadTheTokenAndLeaveOtherSites) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    // Set before subscribing, so the subscriber that needs a token is called as soon as the
    // address is known.
    monitor.set_bearer_token(site_a, "token-a");
    recorder_t<std::optional<std::string>> tokens;
    // Wrapped in an optional so the callback below can end it. It is declared before the other
    // subscription and so outlives it.
    std::optional<sites_monitor_t::subscription_t> other_site = monitor.subscribe(
        site_b, [](auto) {}, false);
    // Inside the callback, with the site lock held: the getter (as a request would ask it)
    // and ending a subscription of another site.
    auto subscription = monitor.subscribe(
        site_a,
        [&](std::optional<server_config_t> config) {
            tokens(config ? config->bearer_token_getter() : std::nullopt);
            // Further calls find the optional empty and do nothing here.
            other_site.reset();
        },
        true);
    // A callback that waited on its own lock would never get as far as recording, or would not
    // return; the bounded wait turns the first of these into a failure.
    ASSERT_TRUE(tokens.wait_for_size(1));
    EXPECT_EQ(tokens.get()[0], "token-a");
}

TEST_F(SitesMonitor, LastUnsubscribeWhileReportingThenStartsAfresh) {
    sites_monitor_t monitor(two_sites(), runner.io_context());
    // The rounds wait 0, 5 and 10 ms before unsubscribing, to hit different points of the first
    // check.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Shared by the ended and the new subscription, so it may already hold a report when the
        // second one starts.
        recorder_t<seen_t> seen;
        {
            auto subscription = monitor.subscribe(site_a, recording(seen), false);
            // Ended while the first reports are on their way, or just after.
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        }
        // Counted after the unsubscription. A higher count therefore shows pings continuing for
        // the new subscription.
        auto pings = korvane::test::requests_to(local, "/api/v2/ping").size();
        auto again = monitor.subscribe(site_a, recording(seen), false);
        ASSERT_TRUE(
            eventually([&] { return korvane::test::requests_to(local, "/api/v2/ping").size() > pings; }));
        ASSERT_TRUE(eventually([&] {
            // A copy, so the emptiness check and the last value look at the same moment. The last
            // value is compared, since earlier ones may come from the ended subscription.
            auto all = seen.get();
            return !all.empty() && all.back() == at_local();
        }));
    }
}

TEST_F(SitesMonitor, BadAddressFailsTheFirstSubscription) {
    // The monitor accepts the unreadable remote address; it is the subscription that fails.
    sites_monitor_t monitor({site(site_a, "A", address(local), "://")}, runner.io_context());
    recorder_t<seen_t> seen;
    EXPECT_THROW(monitor.subscribe(site_a, recording(seen), false), std::runtime_error);
    // The second attempt fails like the first, so a failed start does not leave the site looking
    // as if it were running.
    EXPECT_THROW(monitor.subscribe(site_a, recording(seen), false), std::runtime_error);
    std::this_thread::sleep_for(200ms);
    // Even the good local address was not pinged: nothing is started when one of the two cannot be
    // used.
    EXPECT_TRUE(korvane::test::requests_to(local, "/api/v2/ping").empty());
}

} // namespace

namespace {

TEST_F(SitesMonitor, NoTokenInTheClearWithEveryTracePointOn) {
    // Short-lived tokens make a second renewal happen within the test, and rotation gives that
    // renewal a different refresh token to keep out of the log.
    local.settings(R"({"token_rotate": true, "token_exp_in": 6})");
    // Already expired by 60 seconds.
    auto sign_in = nlohmann::json::parse(local.control("POST", "sign_in", R"({"exp_in": -60})"));
    const std::string first_id = sign_in.at("id_token"), first_refresh = sign_in.at("refresh_token");
    // Every trace point is on before the monitor is built, so its start is traced too.
    trace2::set_flags({"", nullptr, UINT32_MAX, 0, UINT32_MAX}, true);
    testing::internal::CaptureStderr();
    std::vector<std::string> secrets{"app-token-value-0123", first_id, first_refresh};
    {
        sites_monitor_t monitor(two_sites(), runner.io_context());
        monitor.set_bearer_token(site_a, "app-token-value-0123");
        recorder_t<seen_t> seen;
        auto subscription = monitor.subscribe(site_a, recording(seen), true);
        ASSERT_TRUE(seen.wait_for_size(1));
        monitor.initiate_refresh(site_a,
                                 {korvane::url_t::from_string(address(local) + "/auth", true),
                                  "test-client",
                                  {"openid", "email", "offline_access"}},
                                 {first_id, first_refresh, {}});
        // Renewed at once, then again about 5 s later with the rotated refresh token.
        ASSERT_TRUE(
            eventually([&] { return korvane::test::requests_to(local, "/oauth/token").size() >= 2; }));
        // The second grant reaching the server does not mean the monitor has taken over its reply,
        // so the token is awaited separately.
        ASSERT_TRUE(eventually([&] { return monitor.get_bearer_token(site_a) != first_id; }));
        secrets.push_back(*monitor.get_bearer_token(site_a));

        // A request of the site carries the current token. The token rotates every few seconds,
        // so on a slow machine the ping may go out with the one after the token read above.
        korvane::api_t api(*seen.get()[0].config, &runner.io_context());
        recorder_t<bool> answered;
        // The second alternative of the outcome stands for an answered ping; index 0 makes the
        // check below fail.
        api.async_ping([&](auto outcome) { answered(outcome.index() == 1); });
        ASSERT_TRUE(answered.wait_for_size(1));
        EXPECT_TRUE(answered.get()[0]);
        // The tokens read before and after the ping bracket the one it was sent with. If a renewal
        // fell in between, the new token joins the list of secrets.
        const std::string before_ping = secrets.back(), after_ping = *monitor.get_bearer_token(site_a);
        if (after_ping != before_ping)
            secrets.push_back(after_ping);
        auto pings = korvane::test::requests_to(local, "/api/v2/ping");
        bool carried = false;
        // The log keeps each header as a pair of name and value.
        for (auto& header : pings.back().at("headers"))
            carried |= header.at(0) == "Authorization" &&
                       (header.at(1) == "Bearer " + before_ping || header.at(1) == "Bearer " + after_ping);
        EXPECT_TRUE(carried);
    }
    // The grants show refresh tokens that the test never held itself, such as the rotated ones.
    for (auto& grant : korvane::test::requests_to(local, "/oauth/token")) {
        std::string body = grant.at("body");
        // The equals sign matters: a grant type of "refresh_token" elsewhere in the body has none
        // after it and is passed over.
        auto at = body.find("refresh_token=");
        // "refresh_token=" is 14 characters long. If the field is the last one there is no
        // ampersand, the length becomes huge and substr stops at the end of the body.
        std::string encoded = body.substr(at + 14, body.find('&', at) - at - 14), plain;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            // Turns "%2B" into "+": two hex digits are read and skipped, and the loop's own step
            // passes the percent sign. A percent sign without two characters after it is kept.
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                plain += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                plain += encoded[i];
            }
        }
        // Both spellings are searched for, since a trace of the request body would show the
        // encoded one.
        secrets.push_back(encoded);
        secrets.push_back(plain);
    }
    trace2::set_flags({"", nullptr, UINT32_MAX, 0, UINT32_MAX}, false);
    std::string log = testing::internal::GetCapturedStderr();
    // Shows that renewals really were logged; in an empty log the missing secrets would prove
    // nothing.
    EXPECT_NE(log.find("refresh successful"), std::string::npos);
    for (const auto& secret : secrets) {
        // An empty text would be found in any log, and a very short one might be there by chance.
        ASSERT_GT(secret.size(), 8u);
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        // Nor any long piece of it (the signature part of a token on its own, say).
        EXPECT_EQ(log.find(secret.substr(secret.size() - 16)), std::string::npos) << secret;
    }
}

} // namespace
