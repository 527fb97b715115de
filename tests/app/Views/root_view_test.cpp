// The main window's own state: the dark area under the title bar, the update alert asked for
// by notification, and the new-version banner's rules at each version check.

#include "app/Views/RootViewModel.hpp"

#include "app/Classes/data_store_fixture.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include <gtest/gtest.h>

namespace {

using korvane::test::DataStoreFixture;

class RootState : public DataStoreFixture {
protected:
    std::unique_ptr<RootViewModel> root;

    void make_root() {
        root = std::make_unique<RootViewModel>(center, settings);
        root->set_data_store(store.get());
    }
};

TEST(RootBanner, IsOfferedForANewerVersionToAnyCustomerButTheExcludedOne) {
    struct case_t {
        bool has_new_version;
        const char* code;
        const char* excluded;
        bool shown;
    };
    const case_t cases[] = {
        {true, "ABCDEFGH", "", true},          {true, "ABCDEFGH", "ZZZZZZZZ", true},
        {true, "ABCDEFGH", "ABCDEFGH", false}, {true, "", "", false},
        {false, "ABCDEFGH", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootViewModel::can_show_new_version_view(c.has_new_version, c.code, c.excluded), c.shown)
            << c.has_new_version << " " << c.code << " " << c.excluded;
}

TEST_F(RootState, TheUpdateNotificationPresentsTheUpToDateAlert) {
    make_store();
    make_root();
    EXPECT_FALSE(root->show_update_dialog());
    center.post(NotificationNames::showUpdateDialog);
    deliver_posts();
    EXPECT_TRUE(root->show_update_dialog());
    EXPECT_EQ(root->update_title(), "You're up-to-date");
    EXPECT_EQ(root->update_message(), "There is no newer version available.");
    root->set_show_update_dialog(false);
    EXPECT_FALSE(root->show_update_dialog());
}

TEST_F(RootState, AVersionCheckWithoutANewerVersionHidesTheBanner) {
    start_with("ABCDEFGH");
    make_root();
    center.post(NotificationNames::versionCheckDoneNotification);
    deliver_posts();
    EXPECT_FALSE(root->show_new_version_view());
}

TEST_F(RootState, TheTitleBarAreaTurnsDarkOnceTheDashboardHasLoaded) {
    start_with("CODE1");
    make_root();
    EXPECT_FALSE(root->show_dark_status_bar()) << "on the splash";
    deliver(site_list(2));
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    EXPECT_FALSE(root->show_dark_status_bar());
    store->enter_site(site(1));
    answer(0, QString("http://127.0.0.1:9"));
    ASSERT_EQ(store->selected_view(), View::Dashboard);
    dashboard->setProperty("is_loading", true);
    EXPECT_FALSE(root->show_dark_status_bar()) << "while the page loads";
    dashboard->setProperty("is_loading", false);
    EXPECT_TRUE(root->show_dark_status_bar());
    store->close_site();
    EXPECT_FALSE(root->show_dark_status_bar());
}

} // namespace
