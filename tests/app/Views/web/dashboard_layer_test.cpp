// The dashboard in the main window as a user meets it: the root view over the application state
// with the real sites service and the real dashboard page model, the test site server as the
// cloud (its two-site customer) and as both sites' server, whose "/login" is the bridge's test
// page. The page is loaded once and stays loaded while the player's layer is in front.

#include "app/Views/Views.hpp"

#include "app/Views/Colors.hpp"

#include "Classes/GlobalData.hpp"
#include "Classes/VulkanGraphics.hpp"
#include "app/Classes/Dashboard.hpp"
#include "app/Classes/DataStore.hpp"
#include "app/Classes/SiteTokens.hpp"
#include "app/Classes/real_sites.hpp"
#include "app/Views/screens/screen_window.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using View = DataStore::SelectedView;

QQuickItem* find_in(QQuickItem* item, const char* name) {
    return korvane::test::find_item(item, QString::fromUtf8(name), QStringLiteral("dashboard_page"));
}

// Members are declared in order of dependence and destroyed in reverse: the settings in the
// profile come before the global data built on them, and the engine outlives the window created
// from it. Each test calls open() itself, after SetUp has built the store.
class DashboardLayer : public ::testing::Test {
protected:
    korvane::test::site_server_t server{korvane::test::site_server_t::config_t{}};
    korvane::test::real_sites_t profile;
    std::unique_ptr<GlobalData> global = std::make_unique<GlobalData>(profile.settings);
    std::unique_ptr<DataStore> store;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override {
        views::install(engine);
        server.settings(R"({"any_encoding": true})");
        // The server's port is known only at run time, so the address is written here, before the
        // store that works from these settings is built.
        profile.settings->set_value(Sites::cloudBaseUrlKey,
                                    QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        profile.settings->set_value(DataStore::customerCodeKey, QStringLiteral("TWOCOURT"));
        Dashboard::config_t dashboard;
        dashboard.sites = std::make_shared<SharedSiteTokens>(profile.sites);
        // A plain pointer with no ownership. The global data is declared before the store, so it
        // is destroyed after the store and the dashboard made for it.
        dashboard.global_data = global.get();
        dashboard.settings = profile.settings;
        DataStore::config_t config = profile.config();
        // The store gets a maker and not a finished dashboard. Since this maker is the one used,
        // the casts of store->dashboard() to Dashboard below are valid.
        config.make_dashboard = Dashboard::maker(dashboard);
        store = std::make_unique<DataStore>(std::move(config));
    }
    void TearDown() override {
        // The window goes first because its root item holds a plain pointer to the store.
        window.reset();
        store.reset();
    }

    // Builds the scene, hands the window to the graphics and the store, and returns once it is
    // exposed. Grabs and clicks need an exposed window.
    void open() {
        QQmlComponent component(&engine);
        component.setData(korvane::test::root_view_scene(false), QUrl());
        // Passed as an initial property so that the bindings find the store on their first
        // evaluation and not a null.
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"dataStore", QVariant::fromValue(store.get())}}));
        // For a moment both pointers hold the same object, and the release below leaves the window
        // as sole owner. If the root is not a window, the cast gives null and the first pointer
        // still deletes the object.
        window.reset(qobject_cast<QQuickWindow*>(made.get()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        made.release();
        VulkanGraphics::shared()->adopt(*window);
        store->set_window(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QQuickItem* find(const char* name) const { return find_in(window->contentItem(), name); }
    // Unlike find(), a missing item is recorded as a failure here, though null is still returned.
    // Polling has to use find(), where absence is a normal answer.
    QQuickItem* item(const char* name) const {
        auto* found = find(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        korvane::test::click_item(*window, target);
    }
    // How often the page was fetched from the site.
    int page_loads() {
        // Counted from the server's own request log, so a reload is noticed even if the view looks
        // unchanged.
        int loads = 0;
        for (const auto& entry : server.requests())
            loads += entry.at("method") == "GET" && entry.at("path") == "/login";
        return loads;
    }
    // Counts the pixels whose colours differ by more than a tolerance of 8. Images of different
    // size count as different in every pixel.
    static int differing(const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return a.width() * a.height();
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                count += !korvane::test::close_to(korvane::test::colour_of(a.pixel(x, y)),
                                                  korvane::test::colour_of(b.pixel(x, y)), 8);
        return count;
    }
    // Counts dark samples inside the web view, or gives 0 while there is no dashboard, controller
    // or view.
    int page_pixels(const QImage& image) const {
        auto* page =
            store->dashboard() ? static_cast<Dashboard*>(store->dashboard())->webview_controller() : nullptr;
        if (!page || !page->webView())
            return 0;
        QQuickItem* view = page->webView();
        // Scene coordinates serve directly as image pixels, which holds at a device pixel ratio of
        // 1. The intersection keeps the reads inside the image.
        const QRect area =
            view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).toRect() & image.rect();
        int drawn = 0;
        // Every second row and column is sampled, a quarter of the pixels, so the limit of 50 used
        // below stands for roughly 200 dark ones.
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                drawn += qGray(image.pixel(x, y)) < 100;
        return drawn;
    }
};

TEST_F(DashboardLayer, ThePageStaysLoadedWhileTheRecordingsCardIsInFront) {
    open();
    // The sites come from the server, so their buttons appear only after events have run.
    ASSERT_TRUE(eventually_with_events([&] { return find("site_0") != nullptr; }, 10s));
    click(find_in(find("site_0"), "site_button"));
    ASSERT_TRUE(eventually_with_events([&] { return store->selected_view() == View::Dashboard; }, 10s));
    auto& dashboard = *static_cast<Dashboard*>(store->dashboard());
    // 2 s to the first load, then the page.
    ASSERT_TRUE(eventually_with_events([&] { return dashboard.is_loaded(); }, 30s));
    ASSERT_TRUE(eventually_with_events([&] { return !dashboard.is_loading(); }, 5s));
    // The overlay has to be gone before the grab, or the reference image would show it in place of
    // the page.
    ASSERT_TRUE(eventually_with_events([&] { return !find("dashboard_overlay")->isVisible(); }, 5s));
    EXPECT_EQ(page_loads(), 1);
    // Kept to compare addresses later: a screen that was torn down and built again would look the
    // same but be another item.
    QQuickItem* const page = item("dashboard_page");
    run_events_for(300ms);
    const QImage before = korvane::test::grab_window(*window, "dashboard.png");
    ASSERT_FALSE(before.isNull());
    EXPECT_GT(page_pixels(before), 50) << "the page's text";

    // A recording the site does not have: the card covers the hidden dashboard.
    profile.sites.setTokenForSite("test-token", store->selected_site().value("id").toString());
    store->load_recording_from_dashboard({{"recordingId", "6f1c2a3e-0000-4000-8000-00000000000a"}});
    // Checked without waiting: the view changes within the call, and only the error card needs
    // events to arrive.
    ASSERT_EQ(store->selected_view(), View::Player);
    ASSERT_TRUE(eventually_with_events([&] { return find("recording_error_card") != nullptr; }, 10s));
    EXPECT_FALSE(item("dashboard_layer")->isVisible());
    EXPECT_TRUE(item("dashboard_layer")->property("active").toBool()) << "kept alive";
    run_events_for(300ms);
    QImage shown = korvane::test::grab_window(*window, "recording_error.png");
    EXPECT_TRUE(korvane::test::close_to(korvane::test::colour_of(shown.pixel(10, 60)), Colors::Black(), 2))
        << "the dark background, not the page, around the card";
    // Over a quarter of the window has to change, which a small card over a visible page might not
    // reach.
    EXPECT_GT(differing(before, shown), before.width() * before.height() / 4);

    click(find_in(find("recording_error_return"), "face"));
    ASSERT_EQ(store->selected_view(), View::Dashboard);
    EXPECT_EQ(find("dashboard_page"), page) << "the same screen";
    run_events_for(500ms);
    shown = korvane::test::grab_window(*window);
    // Up to one percent may differ, which leaves room for small changes such as a redrawn edge.
    EXPECT_LT(differing(before, shown), before.width() * before.height() / 100)
        << "the page again, as it was";
    EXPECT_EQ(page_loads(), 1) << "not loaded again";
    EXPECT_TRUE(dashboard.is_loaded());
}

} // namespace
