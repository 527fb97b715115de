// The main window's way through the site screens as a user meets it: a root view over the
// application state with the real sites service, the test site server as the cloud (its two-site
// and eleven-site customers) and as the servers of one site, which the test stops, freezes and
// brings back. Clicks go to the real window; each step is checked by item state and at chosen
// pixels of an X grab. The servers are shared by the tests and left running after each.

#include "app/Views/Colors.hpp"
#include "app/Views/Views.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/real_sites.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace main_window_flow {

using namespace std::chrono_literals;
using korvane::test::close_to;
using korvane::test::colour_of;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::site_server_t;
using View = DataStore::SelectedView;

// The cloud, and the local and remote server of the two-site customer's "North court"; its
// "South court" is served by the cloud itself.
struct servers_t {
    site_server_t cloud{site_server_t::config_t{}};
    site_server_t north_local{site_server_t::config_t{}};
    site_server_t north_remote{site_server_t::config_t{}};
    // Taken from the cloud's customer list by the constructor. It is the key under which restore()
    // posts the North court's addresses and the id the store must report after a failed attempt.
    std::string north_id;

    // The three servers are members, so they are built before this body runs and the cloud can
    // already be asked. at() throws when the customer or its first site is absent, so a changed
    // set of customers ends here and not in an empty id.
    servers_t() {
        const auto customers = nlohmann::json::parse(cloud.control("GET", "customers", ""));
        north_id = customers.at("TWOCOURT").at("sites").at(0).at("id").get<std::string>();
    }
    // Reads the port at the call, so an address must be asked for while the server has the port it
    // is to be reached at.
    static std::string address(const site_server_t& server) {
        return "http://127.0.0.1:" + std::to_string(server.port());
    }
    // All running and answering, with the North court's addresses its own servers'.
    void restore() {
        // Each server is started and resumed before it is sent anything, as a test may have left
        // it stopped or frozen. The encoding setting goes last, after the reset.
        for (site_server_t* server : {&cloud, &north_local, &north_remote}) {
            server->start();
            server->resume();
            server->reset();
            // The client's user-interface layer talks through an HTTP stack that sets its own.
            server->settings(R"({"any_encoding": true})");
        }
        // Runs after the loop, when the cloud can take the request and the two North servers have
        // their ports. The site's id is the key, so the South court keeps what the cloud says of
        // it.
        cloud.control("POST", "customers",
                      nlohmann::json{{north_id,
                                      {{"local_address", address(north_local)},
                                       {"remote_address", address(north_remote)}}}}
                          .dump());
    }
};

// Made at the first call, from the first test's fixture, so no server starts when none of these
// tests is run. Later tests get the same servers, which is why SetUp and TearDown both restore
// them.
servers_t& shared_servers() {
    static servers_t servers;
    return servers;
}

// A test calls open() with a customer code, then looks items up by object name, clicks them and
// compares state and pixels. The engine is declared before the window and so outlives it.
class MainWindowFlow : public ::testing::Test {
protected:
    servers_t& servers = shared_servers();
    korvane::test::real_sites_t profile;
    // Null until the store's configuration makes its dashboard and the callback in open() hands it
    // over. It is not owned here.
    korvane::test::fake_dashboard_t* dashboard = nullptr;
    std::unique_ptr<DataStore> store;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    // The cloud's address goes into the settings before a test's open() builds the store, so that
    // the store finds the test server there from its start.
    void SetUp() override {
        views::install(engine);
        servers.restore();
        profile.settings->set_value(Sites::cloudBaseUrlKey,
                                    QString::fromStdString(servers_t::address(servers.cloud)));
    }
    // The window goes first because its scene works on the store. This runs after a failed
    // assertion too, so a test that stops halfway still leaves the servers running for the next
    // one.
    void TearDown() override {
        window.reset();
        store.reset();
        servers.restore();
    }

    // The customer code is set before the store is made, so the store starts as a registered
    // customer's. A test that wants a server down at start must stop it before this call.
    void open(const char* code) {
        profile.settings->set_value(DataStore::customerCodeKey, QString(code));
        store = std::make_unique<DataStore>(
            profile.config([this](korvane::test::fake_dashboard_t& made) { dashboard = &made; }));
        std::string error;
        window = korvane::test::show_scene(engine, korvane::test::root_view_scene(), store.get(), error);
        ASSERT_TRUE(window) << error;
    }
    // Returns null without a failure, for use in polling. A null parent means the whole window,
    // even when it comes from a lookup that found nothing, so a row should be known to exist
    // before it is searched.
    QQuickItem* find(const char* name, QQuickItem* under = nullptr) const {
        return korvane::test::find_item(under ? under : window->contentItem(), QString::fromUtf8(name));
    }
    // Records a failure for a missing item but still returns null and lets the test go on.
    QQuickItem* item(const char* name, QQuickItem* under = nullptr) const {
        auto* found = find(name, under);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // False both for an item that is hidden, by itself or by a parent, and for one that does not
    // exist.
    bool visible(const char* name, QQuickItem* under = nullptr) const {
        auto* found = find(name, under);
        return found && found->isVisible();
    }
    // A missing item gives an empty text, the same as an item that shows none, so an expected ""
    // needs another check that the item is there.
    QString text_of(const char* name, QQuickItem* under = nullptr) const {
        auto* found = find(name, under);
        return found ? found->property("text").toString() : QString();
    }
    // Once the item's screen has faded in.
    static bool faded_in(QQuickItem* item) {
        // opacity() is the item's own value, while what is drawn is multiplied down from its
        // parents. An item at 1.0 in a screen at 0.5 is drawn at half strength, so the whole chain
        // has to be looked at before pixels are compared.
        for (; item; item = item->parentItem())
            if (item->opacity() < 1.0)
                return false;
        return true;
    }
    // Looks the item up anew at each pass, since it may not exist yet when the wait begins.
    void wait_faded_in(const char* name) {
        ASSERT_TRUE(eventually_with_events([&] { return find(name) && faded_in(find(name)); })) << name;
    }
    QImage grab() {
        QImage image = korvane::test::grab_window(*window);
        EXPECT_FALSE(image.isNull()) << "no frame drawn";
        return image;
    }
    static QColor at(const QImage& image, QQuickItem* item, QPointF point) {
        return korvane::test::colour_at(image, item, point);
    }
    // Counts the pixels of the item's box that match the colour. Scene coordinates are used as
    // image coordinates, so the box must lie within the grab. QRect's bottom() and right() are the
    // last row and column inside, hence the <= in both loops.
    static int count(const QImage& image, QQuickItem* item, const QColor& colour, int tolerance) {
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                found += close_to(colour_of(image.pixel(x, y)), colour, tolerance);
        return found;
    }
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        korvane::test::click_item(*window, target);
    }
    // Looked up at each use and not kept, because the list's items go when the dashboard takes
    // over.
    QQuickItem* north() const { return find("site_0"); }
};

TEST_F(MainWindowFlow, ASiteWithBothServersDownFailsAndRetryEntersItOnceTheyAreBack) {
    open("TWOCOURT");
    // The second row is waited for, so both sites are listed before their texts are read.
    ASSERT_TRUE(eventually_with_events([&] { return find("site_1") != nullptr; }, 10s));
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    EXPECT_EQ(text_of("site_button", north()), "North court");
    EXPECT_EQ(text_of("site_button", find("site_1")), "South court");
    EXPECT_FALSE(visible("search_box")) << "two sites";
    wait_faded_in("site_0");
    QImage shown = grab();
    EXPECT_TRUE(
        close_to(at(shown, item("face", item("site_button", north())), QPointF(8, 15)), Colors::Blue(), 2));
    EXPECT_TRUE(close_to(at(shown, item("root"), QPointF(5, 5)), Colors::Background(), 2));

    // The local server gone (refusing), the remote one silent: the attempt lasts the remote's wait.
    servers.north_local.stop();
    servers.north_remote.pause();
    click(item("site_button", north()));
    ASSERT_TRUE(eventually_with_events([&] { return visible("site_spinner", north()); }));
    // The label gives way to the spinner, and the disabled button keeps a second click from
    // starting another attempt.
    EXPECT_EQ(text_of("site_button", north()), "");
    EXPECT_FALSE(item("site_button", north())->isEnabled());
    run_events_for(300ms);
    shown = grab();
    // The spinner turns, so no fixed point is sure to be light. A number of light pixels within
    // its box is asked for instead.
    EXPECT_GT(count(shown, item("site_spinner", north()), QColor(242, 242, 242), 30), 10)
        << "the light spinner";
    // Searched in the whole window: no failure may show for either site while the attempt is still
    // on.
    EXPECT_FALSE(find("failure_panel"));

    // The limit has to be longer than the client's wait for the silent remote server, as the panel
    // comes only when both addresses have failed.
    ASSERT_TRUE(eventually_with_events([&] { return find("failure_panel", north()) != nullptr; }, 15s));
    EXPECT_TRUE(store->connecting_to_site_id().isEmpty());
    auto* panel = item("failure_panel", north());
    EXPECT_EQ(text_of("failure_title", panel), "Couldn\u2019t connect to North court");
    const QString local = QString::fromStdString(servers_t::address(servers.north_local));
    const QString remote = QString::fromStdString(servers_t::address(servers.north_remote));
    // Each line has a link and a plain text for its address, and just the link may be visible
    // here.
    for (const auto& [line, address] :
         {std::pair{"address_Local", local}, std::pair{"address_Remote", remote}}) {
        SCOPED_TRACE(line);
        auto* link = item("address_link", item(line, panel));
        EXPECT_TRUE(link->isVisible());
        EXPECT_EQ(link->property("text").toString(), address);
        EXPECT_FALSE(item("address_text", item(line, panel))->isVisible());
    }
    // The panel belongs to the failed site's row, and the other row stays as it was.
    EXPECT_FALSE(find("failure_panel", find("site_1")));
    shown = grab();
    EXPECT_TRUE(close_to(at(shown, panel, QPointF(170, 8)), Colors::White(), 2));
    EXPECT_GT(count(shown, item("address_link", item("address_Local", panel)), Colors::BlueDark(), 40), 20)
        << "the link's text";
    EXPECT_TRUE(close_to(at(shown, item("retry_button"), QPointF(10, 15)), Colors::Blue(), 2));

    // Retry while the servers are still down: the spinner lasts until the attempt has ended.
    click(item("retry_button"));
    ASSERT_TRUE(eventually_with_events([&] { return visible("retry_spinner"); }));
    // Taken once the spinner is seen, so the time measured below is a little less than its real
    // stay. The 1.5 s of events that follow pass the button's own second, and the 2 s bound shows
    // that the attempt kept it turning.
    const auto retried = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of("retry_label"), "");
    run_events_for(1500ms);
    EXPECT_FALSE(store->connecting_to_site_id().isEmpty()) << "the attempt goes on";
    EXPECT_TRUE(visible("retry_spinner")) << "past the second, the attempt still on";
    shown = grab();
    EXPECT_GT(count(shown, item("retry_spinner"), QColor(242, 242, 242), 30), 10);
    ASSERT_TRUE(eventually_with_events([&] { return !visible("retry_spinner"); }, 15s));
    EXPECT_TRUE(store->connecting_to_site_id().isEmpty()) << "ended with the attempt";
    EXPECT_GE(std::chrono::steady_clock::now() - retried, 2s);
    EXPECT_EQ(text_of("retry_label"), "Retry");
    EXPECT_EQ(store->site_connection_error_id().toStdString(), servers.north_id);

    // The servers back: "Retry" leads to the site's dashboard.
    servers.north_local.start();
    // The local server has been stopped and started again, so it is given the encoding setting
    // anew, as restore() does after its start.
    servers.north_local.settings(R"({"any_encoding": true})");
    servers.north_remote.resume();
    click(item("retry_button"));
    ASSERT_TRUE(eventually_with_events([&] { return store->selected_view() == View::Dashboard; }, 10s));
    ASSERT_EQ(dashboard->loads.size(), 1u);
    EXPECT_TRUE(dashboard->loads[0].first.contains(QString::number(servers.north_local.port())))
        << "the local server is preferred: " << dashboard->loads[0].first.toStdString();
    EXPECT_TRUE(item("dashboard_layer")->isVisible());
    ASSERT_TRUE(eventually_with_events([&] { return find("site_0") == nullptr; }));
    // Two sites: the overlay carries the page's progress.
    store->update_dashboard_loading_progress(0.4f);
    ASSERT_TRUE(eventually_with_events([&] { return visible("dashboard_overlay"); }));
    auto* bar = item("dashboard_progress");
    shown = grab();
    EXPECT_TRUE(close_to(at(shown, item("dashboard_overlay"), QPointF(5, 5)), Colors::Background(), 2));
    // At a progress of 0.4 the bar is red up to 40 % of its width. On a bar 100 wide the point at
    // 20 is red and the one at 80 is not, and the wide tolerance there rules out even a faint red.
    EXPECT_TRUE(close_to(at(shown, bar, QPointF(bar->width() * 0.2, 4)), Colors::Red(), 4));
    EXPECT_FALSE(close_to(at(shown, bar, QPointF(bar->width() * 0.8, 4)), Colors::Red(), 40));

    // The dashboard survives a recording that fails to load: the same screen, no new page load.
    store->update_dashboard_loading_progress(1.0f);
    ASSERT_TRUE(eventually_with_events([&] { return !visible("dashboard_overlay"); }, 3s));
    // Kept to be compared with the item found after the return. The same pointer means the screen
    // was hidden and not built again.
    QQuickItem* const page = item("dashboard_page");
    // Signed in, as the page would have done: the site answers that it has no such recording.
    profile.sites.setTokenForSite("test-token", QString::fromStdString(servers.north_id));
    store->load_recording_from_dashboard({{"recordingId", "6f1c2a3e-0000-4000-8000-00000000000a"}});
    // The view changes within the call, before the server has answered. The error card comes with
    // the answer and is waited for.
    ASSERT_EQ(store->selected_view(), View::Player);
    EXPECT_FALSE(item("dashboard_layer")->isVisible());
    ASSERT_TRUE(eventually_with_events([&] { return find("recording_error_card") != nullptr; }, 10s));
    EXPECT_EQ(text_of("recording_error_text"), "server: http error: Not Found");
    shown = grab();
    EXPECT_TRUE(close_to(at(shown, item("root"), QPointF(5, 5)), Colors::Black(), 2))
        << "dark under the card";
    click(item("face", item("recording_error_return")));
    ASSERT_EQ(store->selected_view(), View::Dashboard);
    EXPECT_TRUE(item("dashboard_layer")->isVisible());
    EXPECT_EQ(find("dashboard_page"), page) << "the same screen";
    EXPECT_EQ(dashboard->loads.size(), 1u) << "the page was not loaded again";
}

// The cloud is stopped after SetUp has stored its address and before open(), so the store's first
// lookup is the one that fails.
TEST_F(MainWindowFlow, TheCloudDownAtStartShowsTheConnectionErrorAndConnectLeadsOnOnceItIsBack) {
    servers.cloud.stop();
    open("ELEVENCT");
    ASSERT_TRUE(eventually_with_events([&] { return find("connection_status") != nullptr; }, 10s));
    EXPECT_EQ(store->selected_view(), View::ConnectionError);
    auto* status = item("connection_status");
    EXPECT_EQ(status->property("text").toString(), "Connection error. Please try again.");
    wait_faded_in("connection_status");
    QImage shown = grab();
    EXPECT_GT(count(shown, status, Colors::Red(), 60), 30) << "the reason in red";

    servers.cloud.start();
    // Gives the restarted cloud the encoding setting and the North court's addresses again, before
    // the click sends the client back to it.
    servers.restore();
    click(item("connect_button"));
    // Read through the pointer found before the click and without a wait: the same card changes
    // its text in place as the click is handled.
    EXPECT_EQ(status->property("text").toString(), "Connecting...");
    EXPECT_TRUE(visible("connect_spinner"));
    // The clock starts just after the click. The two pauses make 1000 + 1500 = 2500 ms, and the
    // bound of 2400 leaves 100 ms for what passed between the click and this line.
    const auto connected_from = std::chrono::steady_clock::now();
    // Eleven sites: the list comes with its search box.
    ASSERT_TRUE(eventually_with_events([&] { return find("site_10") != nullptr; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - connected_from, 2400ms)
        << "1 s before, 1.5 s after the lookup";
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    // The rows are numbered from zero, so site_10 is the eleventh.
    EXPECT_EQ(text_of("site_button", find("site_10")), "Court 11");
    ASSERT_TRUE(eventually_with_events([&] { return visible("search_box"); }));
    wait_faded_in("search_box");
    shown = grab();
    EXPECT_TRUE(close_to(at(shown, item("search_box"), QPointF(300, 19)), Colors::White(), 2));
    // Waited for, since the card may still be there for a moment after the list has come.
    ASSERT_TRUE(eventually_with_events([&] { return find("connection_card") == nullptr; }));
}

} // namespace main_window_flow
