// The main window's own state: the dark area under the title bar, the update alert asked for
// by notification, the new-version banner's rules at each version check, and the count of the
// views that show the session's player while they are in a window.

#include "app/Views/PlayerUsageTracker.hpp"
#include "app/Views/RootViewModel.hpp"

#include "app/Classes/data_store_fixture.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using korvane::test::DataStoreFixture;

// The store comes from the base fixture and the model from here, so a test decides in which
// application state the model is made. As a member of the derived class, root is destroyed before
// the store it points to.
class RootState : public DataStoreFixture {
protected:
    std::unique_ptr<RootViewModel> root;

    // Needs a store already made, by make_store, start_with or enter_one_site, because the model
    // is handed the bare pointer.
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
    // An empty exclusion excludes no real code, so the first row shows the banner. In the fourth
    // row the code is empty too, equals the exclusion and is refused.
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
    // The alert is checked only once the post has been delivered; setting the flag back to false
    // is then all it takes to dismiss it.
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
    // Two sites leave a choice to make, so the state stops at the site selection; a single site
    // would be entered at once.
    deliver(site_list(2));
    EXPECT_EQ(store->selected_view(), View::SelectSite);
    EXPECT_FALSE(root->show_dark_status_bar());
    store->enter_site(site(1));
    answer(0, QString("http://127.0.0.1:9"));
    ASSERT_EQ(store->selected_view(), View::Dashboard);
    // Loading is raised first so that the false below is a real change: reaching the dashboard
    // view is not enough to darken the area.
    dashboard->setProperty("is_loading", true);
    EXPECT_FALSE(root->show_dark_status_bar()) << "while the page loads";
    dashboard->setProperty("is_loading", false);
    EXPECT_TRUE(root->show_dark_status_bar());
    store->close_site();
    EXPECT_FALSE(root->show_dark_status_bar());
}

TEST_F(RootState, DownloadOpensTheStorePageAndTheErrorCardReturnsToTheDashboard) {
    // download() opens whatever address this setting holds; opened collects the URLs asked for.
    settings->set_value(QStringLiteral("app_store_url"), QStringLiteral("https://store.example/app"));
    enter_one_site("http://127.0.0.1:1");
    make_root();
    root->download();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://store.example/app"));

    store->load_recording_from_dashboard({{"recordingId", "6f1c2a3e-0000-4000-8000-00000000000a"}});
    ASSERT_EQ(fetches.size(), 1u);
    // No recording and an error text is how a fetch reports failure. The state still moves to the
    // player view, where the text is shown, once the queue has run.
    fetches[0]->completion(std::nullopt, QStringLiteral("Recording manifest x is invalid."));
    queue.run_due();
    ASSERT_EQ(store->selected_view(), View::Player);
    EXPECT_EQ(store->recording_load_error(), "Recording manifest x is invalid.");
    root->return_to_dashboard();
    EXPECT_EQ(store->selected_view(), View::Dashboard);
}

// Views showing the session's player, in a window that is never shown: being in a window is what
// counts.
class PlayerUsage : public RootState {
protected:
    // Held by pointer so that a test can destroy the window early and see its views counted out.
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();

    // Leaves the session with a loaded recording and a live player, the state from which the tests
    // add and remove views.
    void SetUp() override {
        enter_one_site("http://127.0.0.1:1");
        store->load_recording_from_dashboard({{"recordingId", "6f1c2a3e-0000-4000-8000-00000000000a"}});
        ASSERT_EQ(fetches.size(), 1u);
        korvane::schemas::local_recording_t manifest;
        manifest.id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000000a");
        fetches[0]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
        queue.run_due();
        ASSERT_TRUE(store->player());
    }
    // The window takes its views with it while the store they point to still exists.
    void TearDown() override { window.reset(); }
    // Owned by the window's content item.
    PlayerUsageTracker* add_view() {
        auto* view = new PlayerUsageTracker(window->contentItem());
        // The view is already in the window here, so receiving the state is what counts it.
        view->set_data_store(store.get());
        return view;
    }
    // The recording closed while views still show its player.
    void close() {
        store->close_recording_and_show_dashboard();
        // Runs what the closing left on the manual clock. With views still counted the player is
        // kept and the cleanup stays pending.
        queue.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(store->playerCleanupPending);
    }
};

TEST_F(PlayerUsage, AViewCountsWhileInAWindowWhateverItsVisibility) {
    struct case_t {
        const char* name;
        std::function<void(PlayerUsageTracker*)> leave;
    };
    // Three ways out of the window: losing the parent item, being deleted, and being deleted along
    // with the parent.
    const case_t cases[] = {
        {"taken out of the scene", [](PlayerUsageTracker* view) { view->setParentItem(nullptr); }},
        {"destroyed", [](PlayerUsageTracker* view) { delete view; }},
        {"with its parent item", [](PlayerUsageTracker* view) { delete view->parentItem(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case deletes the holder itself. The QPointer is null from then on, so the
        // delete at the end of the loop does nothing instead of freeing it twice.
        QPointer<QQuickItem> holder = new QQuickItem(window->contentItem());
        auto* view = new PlayerUsageTracker(holder);
        EXPECT_EQ(store->playerUsageCount, 0) << "no state yet";
        view->set_data_store(store.get());
        EXPECT_EQ(store->playerUsageCount, 1);
        EXPECT_TRUE(view->counted());
        view->setVisible(false);
        holder->setVisible(false);
        EXPECT_EQ(store->playerUsageCount, 1) << "hidden, still in the window";
        c.leave(view);
        EXPECT_EQ(store->playerUsageCount, 0);
        // A view taken out still belongs to its holder.
        delete holder.data();
        EXPECT_EQ(store->playerUsageCount, 0) << "counted out once";
    }
    // Made outside any window, then placed in one.
    PlayerUsageTracker loose;
    loose.set_data_store(store.get());
    EXPECT_EQ(store->playerUsageCount, 0);
    // setParentItem changes the visual parent, not the QObject owner, so destroying the window
    // does not delete this stack object.
    loose.setParentItem(window->contentItem());
    EXPECT_EQ(store->playerUsageCount, 1);
    window.reset();
    EXPECT_EQ(store->playerUsageCount, 0) << "the window went";
    EXPECT_TRUE(store->player()) << "no cleanup was pending";
}

TEST_F(PlayerUsage, AClosedRecordingsPlayerGoesWhenTheSecondOfTwoViewsLeaves) {
    auto* container = add_view();
    auto* bar = add_view();
    ASSERT_EQ(store->playerUsageCount, 2);
    // Watches the player without owning it, since the cleanup may delete the object before the
    // last check.
    QPointer<korvane::test::fake_player_t> player = players.back();
    close();
    EXPECT_TRUE(store->player());
    delete container;
    EXPECT_EQ(store->playerUsageCount, 1);
    EXPECT_EQ(player->destroys, 0) << "the bar still shows it";
    EXPECT_TRUE(store->player());
    // Leaving the window is enough to finish the pending cleanup, although the view object still
    // exists.
    bar->setParentItem(nullptr);
    EXPECT_EQ(player->destroys, 1);
    EXPECT_FALSE(store->player());
    EXPECT_FALSE(store->playerCleanupPending);
    // The view was counted out when it left the scene, so its destruction must not lower the count
    // again.
    delete bar;
    EXPECT_EQ(store->playerUsageCount, 0);
    // A player object already gone is taken as one destroy; one still there must show exactly one.
    EXPECT_EQ(player ? player->destroys : 1, 1) << "destroyed once";
}

TEST_F(PlayerUsage, ViewsLeavingWithNoCleanupPendingOnlyLowerTheCount) {
    auto* container = add_view();
    auto* bar = add_view();
    delete bar;
    delete container;
    EXPECT_EQ(store->playerUsageCount, 0);
    ASSERT_TRUE(store->player());
    EXPECT_EQ(players.back()->destroys, 0);
    // Closed with no view left: the state destroys the player itself.
    store->close_recording_and_show_dashboard();
    // The same 100 ms as in close(), but with a count of zero nothing is left pending.
    queue.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(store->player());
    EXPECT_FALSE(store->playerCleanupPending);
}

TEST_F(PlayerUsage, AViewMovedToAnotherStateCountsOutOfTheFirst) {
    auto* view = add_view();
    ASSERT_EQ(store->playerUsageCount, 1);
    // Without a state the view has nothing to be counted in, though it is still in the window;
    // giving the state back counts it again.
    view->set_data_store(nullptr);
    EXPECT_EQ(store->playerUsageCount, 0);
    EXPECT_FALSE(view->counted());
    view->set_data_store(store.get());
    EXPECT_EQ(store->playerUsageCount, 1);
}

} // namespace
