// The dashboard page model: its address, the sign-in hand-over, the token pushed into the loaded
// page, its progress, and the retries of a failed load.

#include "web_fixture.hpp"

#include "app/Classes/Dashboard.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using web_test::eventually_with_events;

// Runs the dashboard model between fakes: notifications and load callbacks go in, and the tokens,
// users, progress values and log lines that come out are compared. The bridge works on a manual
// queue, so the 2 s start delay and the retry delays pass only when a test advances it, and wait()
// serves that queue together with the Qt events. Entering a site with load_site comes before any
// hand-over or retry, since without a site the model only stores the user. The fake delegate also
// feeds back into the model by marking it loaded when the progress reaches 1.0.
struct fake_tokens_t final : SiteTokens {
    std::vector<std::pair<QString, QString>> tokens;
    std::vector<QString> refreshes;
    void setTokenForSite(const QString& token, const QString& site) override {
        tokens.emplace_back(token, site);
    }
    // Keeps just the site, so the tests count refresh states and do not compare their contents.
    void setRefreshState(const QVariantMap&, const QVariantMap&, const QString& site) override {
        refreshes.push_back(site);
    }
};

struct fake_delegate_t final : DashboardDelegate {
    // Not owned. make_dashboard points it at the dashboard made last, so with several dashboards
    // the feedback reaches the newest one.
    Dashboard* dashboard = nullptr;
    std::vector<std::pair<QString, bool>> users;
    std::vector<float> progress;
    std::vector<QString> requests;
    void setup_user(const QString& id, bool readonly) override { users.emplace_back(id, readonly); }
    void load_recording_from_dashboard(const QVariantMap&) override { requests.push_back("loadRecording"); }
    void open_livestream_window(const QVariantMap&) override { requests.push_back("openLivestreamWindow"); }
    void open_camera_preview_window(const QVariantMap&) override {
        requests.push_back("openCameraPreviewWindow");
    }
    void open_url_in_default_browser(const QVariantMap&) override {
        requests.push_back("openUrlInDefaultBrowser");
    }
    // As the application state: exactly 1.0 marks the page loaded.
    void update_dashboard_loading_progress(float value) override {
        // The value is recorded before the dashboard is marked loaded, so 1.0 itself is still in
        // the list when a test sees is_loaded.
        progress.push_back(value);
        if (value == 1.0f && dashboard)
            dashboard->set_is_loaded(true);
    }
};

class DashboardModelTest : public web_test::window_test {
protected:
    DashboardModelTest()
        : settings(std::make_shared<platform::settings_store_t>(
              QString::fromStdString((scratch.path() / "settings.ini").string()))),
          global(settings) {}

    // Builds a dashboard on the fixture's fakes, settings and manual queue. An empty customer code
    // is the default, and the login code set here is the one that selects the other login page.
    std::unique_ptr<Dashboard> make_dashboard(const QString& customer_code = {}) {
        Dashboard::config_t config;
        // Captures the code by value, because the callback outlives this function's argument.
        config.customer_code = [customer_code] { return customer_code; };
        config.delegate = delegate;
        config.sites = tokens;
        config.global_data = &global;
        config.alternative_login_code = QStringLiteral("5d17ea90");
        config.bridge = bridge_config();
        // Replaces the queue from bridge_config, so that delayed work of the bridge waits for the
        // test to advance the time.
        config.bridge.queue = &queue;
        auto made = std::make_unique<Dashboard>(std::move(config));
        delegate->dashboard = made.get();
        return made;
    }
    // Waits with the queue running as the main queue would.
    bool wait(const std::function<bool()>& predicate) {
        // The Qt event loop does not serve the manual queue, so due work is run before each check;
        // otherwise a predicate that depends on such work would time out.
        return eventually_with_events([&] {
            queue.run_due();
            return predicate();
        });
    }
    std::string page_value(Dashboard& dashboard, const QString& expression) {
        return web_test::page_value(*dashboard.webview_controller(), expression);
    }

    // The order of these members matters: the settings file lies in the scratch directory and the
    // global data reads through the settings, so each must be constructed after the one it uses
    // and is destroyed before it.
    korvane::test::scratch_dir_t scratch;
    std::shared_ptr<platform::settings_store_t> settings;
    GlobalData global;
    platform::manual_main_queue_t queue;
    std::shared_ptr<fake_tokens_t> tokens = std::make_shared<fake_tokens_t>();
    std::shared_ptr<fake_delegate_t> delegate = std::make_shared<fake_delegate_t>();
};

// Only an exact match with the configured code leads to /login-korvane; 5d17ea91, one digit off,
// and an empty code both give /login. The base address gets a trailing slash inside base_url, and
// since that already opens the query, the bridge's items follow with "&".
TEST_F(DashboardModelTest, LoginPathFollowsTheCustomerCode) {
    struct case_t {
        const char* code;
        const char* address;
    };
    const std::vector<case_t> cases = {
        {"5d17ea90",
         "http://127.0.0.1:8080/login-korvane?base_url=http://127.0.0.1:8080/&is_app=1&is_desktop=1"},
        {"5d17ea91", "http://127.0.0.1:8080/login?base_url=http://127.0.0.1:8080/&is_app=1&is_desktop=1"},
        {"", "http://127.0.0.1:8080/login?base_url=http://127.0.0.1:8080/&is_app=1&is_desktop=1"},
    };
    for (const auto& c : cases) {
        auto dashboard = make_dashboard(QString::fromLatin1(c.code));
        // The address is set at once, while the view is created only after the delay, so the URL
        // can be checked without any load.
        dashboard->load_site(QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("site-1"));
        ASSERT_TRUE(dashboard->webview_controller()->URL()) << c.code;
        EXPECT_EQ(dashboard->webview_controller()->URL()->toString().toStdString(), c.address);
        EXPECT_EQ(dashboard->site_id(), QStringLiteral("site-1"));
        EXPECT_FALSE(dashboard->webview_controller()->hasWebView()) << "nothing loads before 2 s";
    }
    // An address that makes no URL loads nothing.
    auto dashboard = make_dashboard();
    dashboard->load_site(QStringLiteral("not an address"), QStringLiteral("site-1"));
    EXPECT_FALSE(dashboard->webview_controller()->hasUrl());
    // Passes the start delay, at which a valid address would have created the view.
    queue.advance(2s);
    EXPECT_FALSE(dashboard->webview_controller()->hasWebView());
}

TEST_F(DashboardModelTest, SetUserHandsTheTokenOverEachTimeAndSetsUpEachNewUserOnce) {
    auto dashboard = make_dashboard();
    const QVariantMap refresh{{"refresh_token", "r"}}, oidc{{"issuer", "i"}};
    // Leaves is_readonly out entirely when no value is given, as opposed to storing false.
    auto user = [](const char* id, std::optional<bool> readonly) {
        QVariantMap made{{"id", id}, {"email", "a@b.c"}, {"name", "A"}};
        if (readonly)
            made.insert("is_readonly", *readonly);
        return made;
    };
    const QString id_a = "0b7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d",
                  id_b = "1c7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d";
    // The three counts are running totals over all steps so far, not the effect of one step, so
    // inserting a step shifts the numbers of those after it.
    struct step_t {
        const char* what;
        bool site_entered;
        QVariantMap info;
        // So far: tokens and refresh states handed over, setup_user calls.
        std::size_t tokens, refreshes, users;
    };
    // In the third step t2 raises the tokens to 2, but the refresh states stay at 1 because a
    // refresh state counts only together with its oidc_config. The fourth step brings a new id and
    // so the first setup_user call. The last one carries the number 5 as its token, which is
    // ignored, leaving the total at 4.
    const std::vector<step_t> steps = {
        // Before a site is entered there is no delegate, but the user is stored.
        {"before a site: nothing handed over",
         false,
         {{"user", user("0b7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d", {})}, {"token", "t0"}},
         0,
         0,
         0},
        {"the same user again: token and refresh only",
         true,
         {{"user", user("0b7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d", false)},
          {"token", "t1"},
          {"refresh_state", refresh},
          {"oidc_config", oidc}},
         1,
         1,
         0},
        {"a refresh state without its configuration",
         true,
         {{"user", user("0b7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d", false)},
          {"token", "t2"},
          {"refresh_state", refresh}},
         2,
         1,
         0},
        {"another user is set up",
         true,
         {{"user", user("1c7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d", true)}, {"token", "t3"}},
         3,
         1,
         1},
        {"no user object: the token only", true, {{"token", "t4"}}, 4, 1, 1},
        {"a token that is no text", true, {{"token", 5}}, 4, 1, 1},
    };
    for (const auto& step : steps) {
        // Enters the site once, since site_id is no longer empty afterwards. The queue is not
        // advanced in this test, so the 2 s never pass and no page is loaded.
        if (step.site_entered && dashboard->site_id().isEmpty())
            dashboard->load_site(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("site-1"));
        center.post(QStringLiteral("setUser"), nullptr, step.info);
        QCoreApplication::processEvents();
        EXPECT_EQ(tokens->tokens.size(), step.tokens) << step.what;
        EXPECT_EQ(tokens->refreshes.size(), step.refreshes) << step.what;
        EXPECT_EQ(delegate->users.size(), step.users) << step.what;
        // Comparing the pointers is enough, as step refers to an element of steps itself. The
        // stored id is what makes the next step's user count as the same one, so it must be there
        // although nothing was handed over.
        if (step.what == steps.front().what)
            EXPECT_EQ(global.getUserId(), id_a);
    }
    ASSERT_EQ(delegate->users.size(), 1u);
    // The first user was already stored when the site was entered, so only the second is set up,
    // with its read-only flag.
    EXPECT_EQ(delegate->users[0], std::make_pair(id_b, true));
    EXPECT_EQ(global.getUserId(), id_b);
    // The last accepted token remains t4, paired with the site entered above.
    EXPECT_EQ(tokens->tokens.back(), std::make_pair(QStringLiteral("t4"), QStringLiteral("site-1")));
}

TEST_F(DashboardModelTest, TheLoadedPageGetsTheTokenAndSignsInThroughTheSitesService) {
    auto& site = web_test::pages_server();
    const QString address = web_test::site_address(site);
    auto dashboard = make_dashboard(QStringLiteral("5d17ea90"));
    window->contentItem()->setSize(window->size());
    dashboard->load_site(address, QStringLiteral("site-1"));
    place(*dashboard->webview_controller());
    // Stops 100 ms short of the start delay to show that the server has not been asked for
    // anything yet.
    queue.advance(1900ms);
    EXPECT_TRUE(site.requests().empty());
    // Before the load: nothing reaches the page.
    center.post(NotificationNames::bearerToken, nullptr, {{"token", "early-0000"}});
    // Completes the 2 s, and the load begins.
    queue.advance(100ms);
    // is_loaded turns true by way of the fake delegate, once the forwarded progress reaches 1.0.
    ASSERT_TRUE(wait([&] { return dashboard->is_loaded(); }));
    EXPECT_EQ(delegate->progress.back(), 1.0f);
    const auto forwarded = delegate->progress.size();
    // Calls the bridge's callback directly, as a late progress report would; a loaded dashboard
    // must not pass it on.
    dashboard->webViewUpdateProgress(0.5f);
    EXPECT_EQ(delegate->progress.size(), forwarded) << "no progress once loaded";

    const auto requests = site.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.at(0).at("target").get<std::string>(),
              "/login-korvane?base_url=" + address.toStdString() + "/&is_app=1&is_desktop=1");

    // Waits for the page's own script object, which the expressions below read.
    ASSERT_TRUE(wait([&] { return page_value(*dashboard, "Boolean(window.page)") == "true"; }));
    // Zero calls also shows that the token posted before the load was dropped, not kept back and
    // delivered later.
    EXPECT_EQ(page_value(*dashboard, "page.calls.length"), "0");
    // Contains an apostrophe, a double quote, a backslash and a closing script tag, each of which
    // could break a script built by plain concatenation.
    const QString token = QStringLiteral("ab'c\"d\\e</script>1234");
    center.post(NotificationNames::bearerToken, nullptr, {{"token", token}});
    ASSERT_TRUE(wait([&] { return page_value(*dashboard, "page.calls.length") == "1"; }));
    // The expected text is JSON, so the quote and the backslash appear escaped in it; the page
    // itself received the token unchanged.
    EXPECT_EQ(page_value(*dashboard, "page.calls[0]"),
              R"({"name":"setBearerToken","args":["ab'c\"d\\e</script>1234"]})");
    EXPECT_EQ(page_value(*dashboard, "document.getElementById('token').textContent"), "\"token ...1234\"");

    // The page's sign-in, clicked.
    click_element(*dashboard->webview_controller(), QStringLiteral("set_user"));
    // The click passes through the page's script, the bridge and the notification center before
    // the dashboard calls the delegate.
    ASSERT_TRUE(wait([&] { return !delegate->users.empty(); }));
    EXPECT_EQ(delegate->users,
              (std::vector<std::pair<QString, bool>>{{"0b7f3c8e-6a0d-4c1e-9a57-3f1d2a4b5c6d", false}}));
    // Exactly one entry: the bearer tokens posted above went towards the page and were not stored
    // for the site.
    EXPECT_EQ(tokens->tokens, (std::vector<std::pair<QString, QString>>{{"page-token-1234", "site-1"}}));
    EXPECT_EQ(tokens->refreshes, std::vector<QString>{"site-1"});
}

// Failures are handed in by calling the callback directly, and a load is recognised by its
// "started navigation" line in the log.
TEST_F(DashboardModelTest, AFailedLoadIsRetriedAfterDoublingDelaysWhileTheSiteIsEntered) {
    auto dashboard = make_dashboard();
    auto* bridge = dashboard->webview_controller();
    // Before a site is entered a failure is not retried.
    dashboard->webViewLoadingURLFailed(std::nullopt);
    EXPECT_FALSE(dashboard->is_disconnected());
    // Nothing may be left on the queue, as a retry waiting there would fire once a site is
    // entered.
    EXPECT_EQ(queue.pending(), 0u);

    dashboard->load_site(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("site-1"));
    auto loads = [&] {
        return std::count_if(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith("started navigation for url: ");
        });
    };
    queue.advance(2s);
    ASSERT_EQ(loads(), 1);
    long expected = 1;
    // The delay doubles from 2 s up to 16 s; the next step would be 32 s but is held at 30 s, and
    // the repeated 30 s shows that it stays there.
    for (const auto delay : {2s, 4s, 8s, 16s, 30s, 30s}) {
        dashboard->webViewLoadingURLFailed(bridge->URL());
        EXPECT_TRUE(dashboard->is_disconnected());
        // Stops 1 ms before the retry is due, so a retry that came too early would be caught; the
        // last millisecond then has to start exactly one load.
        queue.advance(delay - 1ms);
        EXPECT_EQ(loads(), expected) << delay.count();
        queue.advance(1ms);
        EXPECT_EQ(loads(), ++expected) << delay.count();
    }
    // A load that finishes ends it: a failure within the loaded page is not retried.
    dashboard->webViewDidLoadURL(bridge->URL());
    EXPECT_FALSE(dashboard->is_disconnected());
    EXPECT_TRUE(dashboard->is_loaded());
    dashboard->webViewLoadingURLFailed(bridge->URL());
    // The longest delay, so a retry scheduled by mistake would have started by now whatever its
    // place in the series.
    queue.advance(30s);
    EXPECT_EQ(loads(), expected);
    // Marked not loaded (another customer code), a failure starts from 2 s again.
    dashboard->set_is_loaded(false);
    dashboard->webViewLoadingURLFailed(bridge->URL());
    // Had the earlier delay of 30 s been kept, no load would start within these 2 s.
    queue.advance(2s);
    EXPECT_EQ(loads(), ++expected);
    // Leaving the site ends the retries.
    dashboard->webViewLoadingURLFailed(bridge->URL());
    // The failure just before has a retry waiting, and closing must cancel it as well as clear the
    // disconnected state.
    dashboard->close();
    EXPECT_FALSE(dashboard->is_disconnected());
    // Twice the longest delay, so no cancelled retry can be hiding behind a longer wait.
    queue.advance(60s);
    EXPECT_EQ(loads(), expected);
}

// A failure while loaded is normally not retried, as the test above shows. Here the fourth end
// within a minute takes the loaded state back first, so the usual retry after 2 s applies again.
TEST_F(DashboardModelTest, ALoadedPageWhoseProcessEndsTooOftenLoadsAgainAsIfItNeverHad) {
    auto dashboard = make_dashboard();
    auto* bridge = dashboard->webview_controller();
    dashboard->load_site(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("site-1"));
    queue.advance(2s);
    // Reports the load as finished by hand, so no server has to answer at this address.
    dashboard->webViewDidLoadURL(bridge->URL());
    ASSERT_TRUE(dashboard->is_loaded());
    auto loads = [&] {
        return std::count_if(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith("started navigation for url: ");
        });
    };
    // Three ends a minute are reloaded by the bridge; the fourth leaves the page blank.
    for (int i = 0; i < 4; ++i)
        bridge->onRenderProcessTerminated(2, 11);
    EXPECT_FALSE(dashboard->is_loaded());
    EXPECT_TRUE(dashboard->is_disconnected());
    // The progress returns to zero, so the display starts over with the new load.
    EXPECT_EQ(dashboard->load_progress(), 0.0f);
    // Taken after the four ends, because the bridge's own reloads may have logged navigations too;
    // the check below compares against this count and not a fixed number.
    const auto before = loads();
    queue.advance(2s);
    // Exactly one more load: the dashboard's retry after its first delay.
    EXPECT_EQ(loads(), before + 1);
    // The page loading again ends it and marks the dashboard loaded once more.
    dashboard->webViewDidLoadURL(bridge->URL());
    EXPECT_FALSE(dashboard->is_disconnected());
    EXPECT_TRUE(dashboard->is_loaded());
}

} // namespace
