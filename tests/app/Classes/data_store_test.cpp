// The application state on the manual clock: start-up, the customer lookup's outcomes, entering,
// cancelling and leaving a site, the screens they lead to and the small services of the pages.

#include "data_store_fixture.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::DataStoreFixture;
using korvane::test::fake_player_t;
using View = DataStore::SelectedView;

using DataStoreStart = DataStoreFixture;

TEST_F(DataStoreStart, WaitsTwoSecondsOnTheSplashBeforeAnything) {
    settings->set_value(DataStore::customerCodeKey, QString("CODE1"));
    make_store();
    EXPECT_EQ(store->selected_view(), View::Splash);
    // The start is due at exactly 2000 ms: at 1999 ms neither the lookup nor the external monitor
    // has been asked for, and one more millisecond brings both.
    queue.advance(1999ms);
    EXPECT_TRUE(sites->lookups.empty());
    EXPECT_EQ(store->selected_view(), View::Splash);
    EXPECT_TRUE(store->is_splash_screen_visible());
    EXPECT_EQ(external_monitor_obtained, 0);
    queue.advance(1ms);
    ASSERT_EQ(sites->lookups.size(), 1u);
    EXPECT_EQ(sites->lookups[0].code, "CODE1");
    EXPECT_EQ(external_monitor_obtained, 1);
}

TEST_F(DataStoreStart, FollowsTheLookupsOutcome) {
    enum class outcome_t { none, fails, empty, one, two };
    struct case_t {
        const char* name;
        const char* code;
        outcome_t outcome;
        View view;
        bool splash;
        bool code_kept;
    };
    // After the name and the code come the lookup's outcome, the screen, whether the splash stays
    // and whether the stored code survives. Only an empty list drops a stored code; a failed
    // lookup keeps it. With one site the splash stays, because that site is being entered and has
    // not answered yet.
    const std::vector<case_t> cases{
        {"no code", nullptr, outcome_t::none, View::RegisterCustomerCode, false, false},
        {"lookup fails", "CODE1", outcome_t::fails, View::ConnectionError, false, true},
        {"no site", "CODE1", outcome_t::empty, View::RegisterCustomerCode, false, false},
        {"one site", "CODE1", outcome_t::one, View::Splash, true, true},
        {"two sites", "CODE1", outcome_t::two, View::SelectSite, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture. A row without a code would otherwise start with the code of
        // a row before it, and the lookups, subscriptions and monitors counted below would add up.
        settings->remove(DataStore::customerCodeKey);
        *sites = {};
        start_with(c.code);
        switch (c.outcome) {
        case outcome_t::none:
            EXPECT_TRUE(sites->lookups.empty());
            break;
        case outcome_t::fails:
            sites->lookups.back().failure(KorvaneApiError::CustomerNotFound);
            EXPECT_EQ(store->last_error(), KorvaneApiError::CustomerNotFound);
            break;
        case outcome_t::empty:
            deliver({});
            // An empty list is not kept as a list: sites() turns invalid, and the code leaves the
            // settings but not the property.
            EXPECT_FALSE(store->sites().isValid());
            EXPECT_EQ(store->customer_code(), "CODE1") << "the property keeps the code";
            break;
        case outcome_t::one:
            deliver(site_list(1));
            EXPECT_EQ(sites->subscriptions.size(), 1u) << "the one site is entered";
            EXPECT_EQ(store->connecting_to_site_id(), site(0).value("id"));
            break;
        case outcome_t::two:
            deliver(site_list(2));
            EXPECT_TRUE(sites->subscriptions.empty()) << "no site is entered";
            EXPECT_EQ(store->sites().toList().size(), 2);
            break;
        }
        EXPECT_EQ(store->selected_view(), c.view);
        EXPECT_EQ(store->is_splash_screen_visible(), c.splash);
        EXPECT_EQ(settings->contains(DataStore::customerCodeKey), c.code_kept);
        // The monitor is made only when there is a site to watch, so a missing code, a failed
        // lookup and an empty list leave the count at 0.
        EXPECT_EQ(sites->monitors.size(),
                  c.outcome == outcome_t::one || c.outcome == outcome_t::two ? 1u : 0u);
    }
}

TEST_F(DataStoreStart, ALaterStartAddsNoTimerAndNoObservers) {
    start_with(nullptr);
    EXPECT_EQ(store->selected_view(), View::RegisterCustomerCode);
    store->set_customer_code("CODE2");
    EXPECT_EQ(settings->value(DataStore::customerCodeKey).toString(), "CODE2");
    // The first start found no code and made no lookup. This one asks at once, without the two
    // seconds of the splash, and with the code just stored.
    store->start();
    ASSERT_EQ(sites->lookups.size(), 1u);
    EXPECT_EQ(sites->lookups[0].code, "CODE2");
    EXPECT_EQ(external_monitor_obtained, 1);

    // One tick period. A timer added by the second start would make the count 2.
    queue.advance(1000ms);
    EXPECT_EQ(menu->syncs, 1);
    EXPECT_EQ(windows->cleanups, 1);
    // Each notification is posted once, so a count of 2 would mean a second set of observers.
    center.post(NotificationNames::changeSite);
    center.post(NotificationNames::saveWindowState);
    center.post(NotificationNames::playTag, nullptr, {{"seconds", 12}});
    deliver_posts();
    EXPECT_EQ(dashboard->closes, 1);
    EXPECT_EQ(windows->saves, 1);
    ASSERT_EQ(menu->tags.size(), 1u);
    EXPECT_EQ(menu->tags[0].value("seconds").toInt(), 12);
    // The page's window requests reach the registry as they came.
    store->open_livestream_window({{"livestream_id", "l1"}});
    store->open_camera_preview_window({{"source_id", "s1"}});
    ASSERT_EQ(windows->livestreams.size(), 1u);
    EXPECT_EQ(windows->livestreams[0].value("livestream_id"), "l1");
    ASSERT_EQ(windows->previews.size(), 1u);
    EXPECT_EQ(windows->previews[0].value("source_id"), "s1");

    store->terminating = true;
    // Three more periods, which would raise the count to 4 if the ticks still worked.
    queue.advance(3000ms);
    EXPECT_EQ(menu->syncs, 1) << "ticks after termination do nothing";
}

using DataStoreSiteEntry = DataStoreFixture;

TEST_F(DataStoreSiteEntry, OneSiteShowsItsDashboardWhenItAnswersAndTheSplashFadesAfterLoading) {
    start_with("CODE1");
    deliver(site_list(1));
    EXPECT_EQ(store->selected_view(), View::Splash) << "the splash stays until the site answers";
    // The first answer with a server leads from the splash to the dashboard, ends the connecting
    // state and loads the page with the server's address and the site's id.
    answer(0, "http://127.0.0.1:9000");
    EXPECT_EQ(store->selected_view(), View::Dashboard);
    EXPECT_EQ(store->selected_site(), site(0));
    EXPECT_EQ(store->selected_site_url(), "http://127.0.0.1:9000");
    EXPECT_TRUE(store->connecting_to_site_id().isNull());
    ASSERT_EQ(dashboard->loads.size(), 1u);
    EXPECT_EQ(dashboard->loads[0],
              std::make_pair(QString("http://127.0.0.1:9000"), site(0).value("id").toString()));
    EXPECT_EQ(lines(), QStringList({"Entering site Court 0", "Connected to http://127.0.0.1:9000",
                                    "Loading dashboard"}));

    store->update_dashboard_loading_progress(0.5f);
    EXPECT_EQ(dashboard->progress, 0.5f);
    EXPECT_FALSE(dashboard->loaded);
    // Longer than the two steps of 500 ms checked below, so a fade started by 0.5 would be over by
    // now.
    queue.advance(2000ms);
    EXPECT_TRUE(store->is_splash_screen_visible()) << "below 1.0 only the progress changes";

    store->update_dashboard_loading_progress(1.0f);
    // Loaded at once; the rest is timed from here. The splash is visible at 499 ms and gone at 500
    // ms, the dashboard's loading flag is still set at 999 ms and cleared at 1000 ms.
    EXPECT_TRUE(dashboard->loaded);
    queue.advance(499ms);
    EXPECT_TRUE(store->is_splash_screen_visible());
    queue.advance(1ms);
    EXPECT_FALSE(store->is_splash_screen_visible());
    EXPECT_TRUE(dashboard->loading);
    queue.advance(499ms);
    EXPECT_TRUE(dashboard->loading);
    queue.advance(1ms);
    EXPECT_FALSE(dashboard->loading);
}

TEST_F(DataStoreSiteEntry, AnswersOfCancelledOrOlderAttemptsChangeNothing) {
    // Two ways to make the first attempt stale: cancel it, which leaves no connecting site, or
    // enter site 1, which leaves that one connecting. The late answers may change neither state.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "superseded");
        *sites = {};
        start_with("CODE1");
        deliver(site_list(2));
        store->enter_site(site(0));
        if (cancelled)
            store->cancel_enter_site();
        else
            store->enter_site(site(1));
        const QString connecting = store->connecting_to_site_id();
        EXPECT_EQ(connecting, cancelled ? QString() : site(1).value("id").toString());
        EXPECT_EQ(sites->subscriptions[0]->ended, true) << "the old subscription ends";
        // An answer already on its way when the attempt went.
        sites->subscriptions[0]->block(QString("http://127.0.0.1:9000"));
        queue.run_due();
        // An answer without a server would mark the site as failed if it still counted, so the
        // error id has to stay null as well.
        sites->subscriptions[0]->block(std::nullopt);
        queue.run_due();
        EXPECT_EQ(store->selected_view(), View::SelectSite);
        EXPECT_TRUE(store->selected_site().isEmpty());
        EXPECT_TRUE(store->site_connection_error_id().isNull());
        EXPECT_EQ(store->connecting_to_site_id(), connecting);
        EXPECT_TRUE(dashboard->loads.empty());
    }
}

TEST_F(DataStoreSiteEntry, NoServerMarksTheSiteFailedOnlyOnTheSplashOrTheList) {
    struct case_t {
        const char* name;
        int sites;
        bool dashboard_first;
        View view;
    };
    // The single site is entered by itself, so the first row fails while the splash is still
    // shown. The last row gets a server first and loses it afterwards: the dashboard stays and a
    // printed line tells of the loss.
    for (const auto& c : std::vector<case_t>{{"splash", 1, false, View::SelectSite},
                                             {"site list", 2, false, View::SelectSite},
                                             {"dashboard", 1, true, View::Dashboard}}) {
        SCOPED_TRACE(c.name);
        *sites = {};
        out.str("");
        start_with("CODE1");
        deliver(site_list(c.sites));
        if (c.sites > 1)
            store->enter_site(site(0));
        if (c.dashboard_first)
            answer(0, "http://127.0.0.1:9000");
        answer(0, std::nullopt);
        EXPECT_EQ(store->selected_view(), c.view);
        EXPECT_TRUE(store->connecting_to_site_id().isNull());
        EXPECT_TRUE(lines().contains("Connection lost to Court 0"));
        if (c.dashboard_first) {
            EXPECT_EQ(store->selected_site(), site(0));
            EXPECT_TRUE(store->site_connection_error_id().isNull());
        } else {
            EXPECT_TRUE(store->selected_site().isEmpty());
            EXPECT_TRUE(store->selected_site_url().isNull());
            EXPECT_EQ(store->site_connection_error_id(), site(0).value("id"));
            EXPECT_FALSE(store->is_splash_screen_visible());
        }
    }
}

TEST_F(DataStoreSiteEntry, EveryAnswerWithAServerMovesTheSiteUrl) {
    enter_one_site("http://127.0.0.1:9000");
    // Stands for a page that has finished loading; the next server then changes the URL for
    // requests but triggers no second load.
    dashboard->loaded = true;
    answer(0, "http://127.0.0.1:9001");
    EXPECT_EQ(store->selected_site_url(), "http://127.0.0.1:9001") << "requests follow the live server";
    EXPECT_EQ(dashboard->loads.size(), 1u) << "the loaded page keeps its own address";
    EXPECT_EQ(store->selected_view(), View::Dashboard);
}

TEST_F(DataStoreSiteEntry, CloseSiteLeavesTheSiteAndClosesTheWindowsALittleLater) {
    enter_one_site("http://127.0.0.1:9000");
    // The fake keeps tokens by site id. The test does not take the token away when the site is
    // left, so the empty result further down comes from the store having no selected site.
    sites->tokens[site(0).value("id").toString()] = "token-1";
    EXPECT_TRUE(store->get_bearer_token());
    center.post(NotificationNames::changeSite);
    deliver_posts();
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    EXPECT_EQ(dashboard->closes, 1);
    EXPECT_TRUE(store->selected_site().isEmpty());
    EXPECT_TRUE(sites->subscriptions[0]->ended);
    EXPECT_FALSE(store->get_bearer_token()) << "no site, no token: the poll sends nothing";
    EXPECT_EQ(store->selected_site_url(), "http://127.0.0.1:9000");
    // The pop-ups close 100 ms after the site is left: none at 99 ms, one call at 100 ms.
    queue.advance(99ms);
    EXPECT_EQ(windows->popups_closed, 0);
    queue.advance(1ms);
    EXPECT_EQ(windows->popups_closed, 1);

    int tokens_posted = 0;
    center.add_observer(NotificationNames::bearerToken, nullptr, store.get(),
                        [&](const platform::notification_t&) { ++tokens_posted; });
    queue.advance(3000ms);
    deliver_posts();
    EXPECT_EQ(tokens_posted, 0);
    // Time since the start is 100 + 3000 ms, so ticks fell at 1000, 2000 and 3000 ms, which makes
    // 3.
    EXPECT_EQ(menu->syncs, 3) << "the tick goes on";
}

TEST_F(DataStoreSiteEntry, EnterCustomerCodeEndsTheSiteSoALateAnswerCannotBringItsDashboardBack) {
    enter_one_site("http://127.0.0.1:9000");
    dashboard->loaded = true;
    center.post(NotificationNames::enterCustomerCode);
    deliver_posts();
    EXPECT_EQ(store->selected_view(), View::RegisterCustomerCode);
    EXPECT_FALSE(dashboard->loaded);
    EXPECT_FALSE(settings->contains(DataStore::customerCodeKey));
    EXPECT_TRUE(store->selected_site().isEmpty());
    EXPECT_TRUE(sites->subscriptions[0]->ended);
    // The answer of the site's changed address, already on its way.
    sites->subscriptions[0]->block(QString("http://127.0.0.1:9001"));
    // The block was handed over before the subscription ended; it may still run, but has to find
    // the site gone.
    queue.run_due();
    EXPECT_EQ(store->selected_view(), View::RegisterCustomerCode);
    EXPECT_EQ(dashboard->loads.size(), 1u);
}

TEST_F(DataStoreSiteEntry, AnotherCustomersSitesGetANewMonitorOnceTheOldSubscriptionEnded) {
    enter_one_site("http://127.0.0.1:9000");
    center.post(NotificationNames::enterCustomerCode);
    deliver_posts();
    store->set_customer_code("CODE2");
    // Each start asks for a new lookup. The first list holds site 0, known to the present monitor;
    // the second holds sites 10 and 11, which it does not know, and so a second monitor is made.
    store->start();
    // The same customer again: the monitor knows its sites.
    deliver(site_list(1));
    EXPECT_EQ(sites->monitors.size(), 1u);
    store->start();
    deliver(site_list(2, 10));
    ASSERT_EQ(sites->monitors.size(), 2u);
    // Counted when the second monitor started: the old subscriptions had to end before that, not
    // after.
    EXPECT_EQ(sites->live_at_start[1], 0) << "nothing subscribes to the old monitor";
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    store->enter_site(site(10));
    // The newest subscription is the last one; those of the first customer stay in the list.
    answer(sites->subscriptions.size() - 1, "http://127.0.0.1:9010");
    EXPECT_EQ(store->selected_view(), View::Dashboard);
}

TEST_F(DataStoreSiteEntry, ASiteTheMonitorDoesNotKnowShowsAsFailed) {
    start_with("CODE1");
    deliver(site_list(2));
    // The list holds sites 0 and 1 only. The test gives no answer: the failure comes by itself
    // through the queue, which therefore has to run.
    store->enter_site(site(7));
    queue.run_due();
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    EXPECT_EQ(store->site_connection_error_id(), site(7).value("id"));
    EXPECT_TRUE(store->connecting_to_site_id().isNull());
    EXPECT_TRUE(lines().contains("Connection lost to Court 7"));
}

using DataStoreServices = DataStoreFixture;

TEST_F(DataStoreServices, UserInterfaceModeReadsTheStoredNumber) {
    make_store();
    using Mode = DataStore::UserInterfaceMode;
    struct case_t {
        QVariant stored;
        Mode mode;
    };
    // Only 1 and 2 select a mode of their own. A missing value, 0 and the numbers outside the
    // range, 3 and -1, give Mode0.
    for (const auto& c : std::vector<case_t>{{QVariant(), Mode::Mode0},
                                             {0, Mode::Mode0},
                                             {1, Mode::Mode1},
                                             {2, Mode::Mode2},
                                             {3, Mode::Mode0},
                                             {-1, Mode::Mode0}}) {
        if (c.stored.isValid())
            settings->set_value(DataStore::userInterfaceModeKey, c.stored);
        else
            settings->remove(DataStore::userInterfaceModeKey);
        EXPECT_EQ(store->user_interface_mode(), c.mode) << c.stored.toString().toStdString();
    }
}

TEST_F(DataStoreServices, OnlyWebLinksAreOpened) {
    make_store();
    struct case_t {
        QVariantMap arguments;
        bool opens;
        const char* line;
    };
    const std::vector<case_t> cases{
        {{{"url", "https://example.org/a?b=1"}},
         true,
         "url https://example.org/a?b=1 default browser was successfully opened"},
        {{{"url", "http://127.0.0.1:8080/"}},
         true,
         "url http://127.0.0.1:8080/ default browser was successfully opened"},
        {{{"url", "file:///etc/passwd"}}, false, "could not open url file:///etc/passwd in default browser"},
        {{{"url", "javascript:alert(1)"}},
         false,
         "could not open url javascript:alert(1) in default browser"},
        {{{"url", "https://"}}, false, "could not open url https:// in default browser"},
        {{{"url", 5}}, false, "could not open url  in default browser"},
        {{}, false, "could not open url  in default browser"},
    };
    for (const auto& c : cases) {
        opened.clear();
        out.str("");
        store->open_url_in_default_browser(c.arguments);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.line;
        EXPECT_EQ(lines(), QStringList{QString(c.line)});
    }
    // Here the opener is called but fails; the printed line is the same as for a refused link.
    open_succeeds = false;
    out.str("");
    store->open_url_in_default_browser({{"url", "https://example.org/"}});
    EXPECT_EQ(lines(), QStringList{QString("could not open url https://example.org/ in default browser")});

    for (const char* link : {"file:///usr/bin/xterm", "https://example.org/download"}) {
        opened.clear();
        out.str("");
        open_succeeds = true;
        // The address comes from the settings; a file address there is refused too, but without a
        // printed line.
        settings->set_value(DataStore::appStoreUrlKey, QString(link));
        store->visit_app_store();
        const bool web = QString(link).startsWith("https");
        EXPECT_EQ(opened.size(), web ? 1u : 0u) << link;
        EXPECT_EQ(lines(), web ? QStringList{QString("app store successfully opened")} : QStringList())
            << link;
    }
}

TEST_F(DataStoreServices, SetupUserTakesOnlyUuidText) {
    make_store();
    struct case_t {
        const char* id;
        const char* stored;
    };
    for (const auto& c :
         std::vector<case_t>{{"0A0B0C0D-0000-4000-8000-0000000000EF", "0a0b0c0d-0000-4000-8000-0000000000ef"},
                             {"../../admin", nullptr},
                             {"0a0b0c0d-0000-4000-8000-0000000000ef\r\nX: y", nullptr},
                             {"", nullptr}}) {
        // Each refusal also clears the id and the read-only flag left by the first row, although
        // read-only is asked for each time. The accepted id is stored in lower case.
        store->setup_user(c.id, true);
        EXPECT_EQ(store->user_id(), c.stored ? QString(c.stored) : QString()) << c.id;
        EXPECT_EQ(store->is_user_readonly(), c.stored != nullptr) << c.id;
    }
}

TEST_F(DataStoreServices, KeyChangesSwitchTheJoystickOfAnOpenSession) {
    make_store();
    // Without a session these two calls reach no player; the joystick list below holds only the
    // later pair.
    store->mainWindowDidBecomeKey();
    store->mainWindowDidResignKey();
    fake_player_t player;
    store->set_player(&player);
    store->mainWindowDidBecomeKey();
    store->mainWindowDidResignKey();
    EXPECT_EQ(player.joystick, std::vector<bool>({true, false}));
    // The pop-ups close at once here; the clock is not moved.
    store->mainWindowWillClose();
    EXPECT_EQ(windows->popups_closed, 1);
}

} // namespace
