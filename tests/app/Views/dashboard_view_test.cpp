// The dashboard screen's overlay and page over the application state on the manual clock: the
// overlay only for several sites, on the dashboard screen, below full progress; the waiting
// text only in it; the page once loaded.

#include "app/Views/DashboardViewModel.hpp"

#include "app/Classes/data_store_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvane::test::DataStoreFixture;

class DashboardScreen : public DataStoreFixture {
protected:
    DashboardViewModel screen;

    // The customer's first site entered and answered: the dashboard screen is selected.
    void enter(int site_count) {
        start_with("CODE1");
        deliver(site_list(site_count));
        if (site_count > 1)
            store->enter_site(site(0));
        answer(sites->subscriptions.size() - 1, QString("http://127.0.0.1:9"));
        ASSERT_EQ(store->selected_view(), View::Dashboard);
        screen.set_data_store(store.get());
    }
    // "O" overlay, "W" waiting text, "P" page.
    std::string shown() const {
        return std::string(screen.is_progress_bar_visible() ? "O" : "-") +
               (screen.is_waiting_visible() ? "W" : "-") + (screen.is_page_visible() ? "P" : "-");
    }
};

TEST_F(DashboardScreen, TheOverlayNeedsSeveralSitesAndProgressBelowOne) {
    struct case_t {
        int sites;
        float progress;
        const char* shown;
    };
    const case_t cases[] = {
        {1, 0.4f, "---"}, {1, 1.0f, "---"}, {3, 0.0f, "O--"},
        {3, 0.4f, "O--"}, {3, 1.0f, "---"}, {2, 0.99f, "O--"},
    };
    for (const auto& c : cases) {
        sites = std::make_shared<korvane::test::fake_sites_t>();
        enter(c.sites);
        dashboard->set_load_progress(c.progress);
        EXPECT_EQ(shown(), c.shown) << c.sites << " sites at " << c.progress;
        EXPECT_DOUBLE_EQ(screen.load_progress(), c.progress);
    }
}

TEST_F(DashboardScreen, AnotherScreenHidesTheOverlayWhileThePageLoads) {
    enter(3);
    dashboard->set_load_progress(0.4f);
    int changes = 0;
    QObject::connect(&screen, &DashboardViewModel::changed, [&] { ++changes; });
    store->close_site();
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(screen.is_progress_bar_visible());
}

TEST_F(DashboardScreen, TheWaitingTextOnlyInTheOverlayAndThePageOnceLoaded) {
    enter(3);
    dashboard->set_load_progress(0.4f);
    dashboard->setProperty("is_disconnected", true);
    dashboard->setProperty("is_loading", true);
    EXPECT_EQ(shown(), "OW-");
    dashboard->setProperty("is_disconnected", false);
    EXPECT_EQ(shown(), "O--");
    dashboard->setProperty("is_disconnected", true);
    dashboard->set_load_progress(1.0f);
    dashboard->setProperty("is_loading", false);
    EXPECT_EQ(shown(), "--P") << "no waiting text without the overlay";
}

} // namespace
