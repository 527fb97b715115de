// Seen as a user: the site list and the connection-error card in a window over the application
// state with the fake sites service, clicked and typed on the real window and checked by item
// state and at chosen pixels of an X grab. The screens' own delays run in real time.

#include "app/Views/Colors.hpp"
#include "app/Views/Views.hpp"

#include "app/Classes/data_store_fixture.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace site_screens {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;

// Each loader is active for one value of selected_view, so whether a screen's items exist at all
// tells which view the state has selected. The tests use this by waiting for an item to appear or
// vanish. dataStore is a required property, so the window can't be created without one.
const char* const scene = R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: win
    required property DataStore dataStore
    width: 900
    height: 700
    visible: true
    color: Colors.background
    Loader {
        anchors.fill: parent
        active: win.dataStore.selected_view === DataStore.SelectSite
        sourceComponent: SitesView { dataStore: win.dataStore }
    }
    Loader {
        anchors.fill: parent
        active: win.dataStore.selected_view === DataStore.ConnectionError
        sourceComponent: ConnectionErrorView { dataStore: win.dataStore }
    }
}
)";

using korvane::test::close_to;
using korvane::test::colour_of;

// A test first brings the state to the wanted view with the base fixture's calls, then calls
// open(), and after that looks up items, clicks and grabs. The helpers below use the window
// without a check, so none of them may run before open().
class SiteScreens : public korvane::test::DataStoreFixture {
protected:
    // Declared before the window, so that members destroyed in reverse order would still let the
    // window go before the engine that made its items.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override { views::install(engine); }
    // The window goes first because its bindings read the store. The engine is still alive at this
    // point, as it lasts until the fixture itself is destroyed.
    void TearDown() override {
        window.reset();
        store.reset();
    }

    // The default scene switches between the site list and the error card; a test that needs the
    // root view passes its own source. The message in error becomes the failure's text when the
    // scene doesn't load. A failed ASSERT_TRUE returns from open(), not from the test that called
    // it.
    void open(const QByteArray& source = scene) {
        std::string error;
        window = korvane::test::show_scene(engine, source, store.get(), error);
        ASSERT_TRUE(window) << error;
    }
    // Returns null when nothing has that name, which suits polling and checks for absence. A null
    // under means the whole window: find("site_spinner", find("site_1")) searches everywhere while
    // there is no site_1.
    QQuickItem* find(const char* name, QQuickItem* under = nullptr) const {
        return korvane::test::find_item(under ? under : window->contentItem(), QString::fromUtf8(name));
    }
    // For items that must exist: a missing one is recorded as a failure, but the test goes on and
    // still gets the null pointer. Use find() where absence is a valid answer.
    QQuickItem* item(const char* name, QQuickItem* under = nullptr) const {
        auto* found = find(name, under);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // The image is a snapshot, so take a new one after any change that a pixel check should see.
    // It is empty when no frame was swapped within the wait in grab_window.
    QImage grab() {
        QImage image = korvane::test::grab_window(*window);
        EXPECT_FALSE(image.isNull()) << "no frame drawn";
        return image;
    }
    // The point is in the item's own coordinates and is mapped to the scene, whose units are used
    // directly as image pixels. This holds for a window drawn at a scale of one and a point that
    // lies inside the grab.
    static QColor at(const QImage& image, QQuickItem* item, QPointF point) {
        return korvane::test::colour_at(image, item, point);
    }
    void click(QQuickItem* target) { korvane::test::click_item(*window, target); }
    // An answer without an address is a failed attempt. It goes to the newest subscription, so the
    // click under test must have subscribed already; with an empty list size() - 1 would wrap
    // round, hence the check first.
    void fail_last_attempt() {
        ASSERT_FALSE(sites->subscriptions.empty());
        answer(sites->subscriptions.size() - 1, std::nullopt);
    }
    // False for a missing item as well as for a hidden one. Where the difference matters, the
    // tests pair it with find().
    bool visible(const char* name, QQuickItem* under = nullptr) const {
        auto* found = find(name, under);
        return found && found->isVisible();
    }
};

TEST_F(SiteScreens, AFailedSiteShowsItsPanelAndRetrySpinsForAtLeastASecond) {
    start_with("CODE1");
    QVariantList list = site_list(2);
    // toMap() gives a copy, so the changed map has to be put back into the list before it is
    // delivered. The two addresses cover both forms: a scheme in capitals must still count as a
    // link, and an address with no scheme must stay plain text.
    QVariantMap second = list[1].toMap();
    second["local_address"] = QString("HTTPS://127.0.0.1:1");
    second["remote_address"] = QString("10.0.0.5");
    list[1] = second;
    deliver(list);
    open();

    auto* row = item("site_1");
    ASSERT_TRUE(row);
    // Searched under the row because the buttons of the different rows share one name.
    auto* button = item("site_button", row);
    EXPECT_EQ(button->property("text").toString(), "Court 1");
    click(button);
    ASSERT_EQ(store->connecting_to_site_id(), second.value("id").toString());
    // The row is looked up again at each poll instead of reusing the earlier pointer, so the check
    // doesn't depend on the list keeping the same row item while its state changes.
    ASSERT_TRUE(eventually_with_events([&] { return visible("site_spinner", find("site_1")); }));
    EXPECT_EQ(item("site_button", find("site_1"))->property("text").toString(), "");
    EXPECT_FALSE(item("site_button", find("site_1"))->isEnabled());
    fail_last_attempt();

    ASSERT_TRUE(eventually_with_events([&] { return find("failure_panel") != nullptr; }));
    auto* panel = item("failure_panel");
    EXPECT_EQ(item("failure_title", panel)->property("text").toString(), "Couldn\u2019t connect to Court 1");
    auto* local = item("address_Local", panel);
    auto* remote = item("address_Remote", panel);
    EXPECT_TRUE(item("address_link", local)->isVisible()) << "a capital secure scheme is a link";
    EXPECT_FALSE(item("address_text", local)->isVisible());
    EXPECT_FALSE(item("address_link", remote)->isVisible()) << "a bare address is text";
    EXPECT_TRUE(item("address_text", remote)->isVisible());
    EXPECT_EQ(item("address_link", local)->property("tooltip").toString(), "Open HTTPS://127.0.0.1:1");
    // If site_0 were missing, find() would fall back to the whole window and meet the panel of
    // site_1, so this check can't pass merely because the row is gone.
    EXPECT_FALSE(find("failure_panel", find("site_0"))) << "only under the failed site";
    QImage shown = grab();
    // The sample points lie near the edges, to meet the plain fill and not the text. A tolerance
    // of 2 on each channel allows for rounding in the grab.
    EXPECT_TRUE(close_to(at(shown, panel, QPointF(170, 10)), Colors::White(), 2));
    EXPECT_TRUE(close_to(at(shown, item("retry_button"), QPointF(10, 15)), Colors::Blue(), 2));
    EXPECT_TRUE(close_to(at(shown, item("cancel_button"), QPointF(10, 15)), Colors::GrayLighter(), 2));

    // A retry whose attempt fails at once still spins for a second.
    click(item("retry_button"));
    ASSERT_TRUE(eventually_with_events([&] { return visible("retry_spinner"); }));
    // The clock starts when the test sees the spinner, a little after it really began. The
    // measured time can thus be shorter than the full second, which is why the bound below is 900
    // ms.
    const auto spun_from = std::chrono::steady_clock::now();
    EXPECT_EQ(item("retry_label")->property("text").toString(), "");
    fail_last_attempt();
    run_events_for(300ms);
    EXPECT_TRUE(visible("retry_spinner")) << "the panel keeps spinning";
    // The label has to be found too, since visible() is also false for a spinner that vanished
    // with its whole panel. That would otherwise pass as a retry that has finished.
    ASSERT_TRUE(eventually_with_events([&] { return find("retry_label") && !visible("retry_spinner"); }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - spun_from, 900ms);
    EXPECT_EQ(item("retry_label")->property("text").toString(), "Retry");

    click(item("cancel_button"));
    ASSERT_TRUE(eventually_with_events([&] { return find("failure_panel") == nullptr; }));
    EXPECT_TRUE(store->site_connection_error_id().isNull());
}

TEST_F(SiteScreens, TheSearchBoxFiltersElevenSitesAndEscapeClearsIt) {
    start_with("CODE1");
    // Eleven is the smallest list that gets a search box; the test with ten sites holds the other
    // side of the limit.
    deliver(site_list(11));
    open();
    auto* box = item("search_box");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(visible("search_placeholder"));
    // The click gives the input the keyboard focus, without which the typed keys would not reach
    // it.
    click(item("search_input"));
    // The leading space and the small letters check that neither matters to the match. "Court 1"
    // and "Court 10" both contain the text, while "Court 2" drops out.
    for (const char c : std::string(" court 1"))
        QTest::keyClick(window.get(), c);
    ASSERT_TRUE(eventually_with_events([&] { return !find("site_2"); }));
    // The item names follow the sites and not the rows shown: with two matches left, the last one
    // is still called site_10.
    EXPECT_TRUE(find("site_1") && find("site_10"));
    EXPECT_TRUE(visible("search_clear"));
    QTest::keyClick(window.get(), 'x');
    ASSERT_TRUE(eventually_with_events([&] { return visible("no_match"); }));
    // The message quotes the text exactly as typed, with its leading space, although the match
    // ignores that space.
    EXPECT_EQ(item("no_match")->property("text").toString(), "No sites match \u201c court 1x\u201d.");
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(store->connecting_to_site_id().isNull()) << "Return does nothing";
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(eventually_with_events([&] { return find("site_2") != nullptr; }));
    EXPECT_EQ(item("search_input")->property("text").toString(), "");
    EXPECT_FALSE(visible("search_clear"));

    // Typed without another click, so this also needs Escape to have left the focus in the input.
    QTest::keyClick(window.get(), 'q');
    ASSERT_TRUE(eventually_with_events([&] { return visible("search_clear"); }));
    click(item("search_clear"));
    EXPECT_EQ(item("search_input")->property("text").toString(), "");
    EXPECT_FALSE(visible("no_match"));
}

TEST_F(SiteScreens, TenSitesHaveNoSearchBox) {
    start_with("CODE1");
    deliver(site_list(10));
    open();
    EXPECT_FALSE(visible("search_box"));
    EXPECT_TRUE(find("site_9"));
}

TEST_F(SiteScreens, ConnectRepeatsTheLookupAndLeadsToTheSiteList) {
    start_with("CODE1");
    // Starting with a stored code has already made one lookup. Its failure is what brings up the
    // error card, and the count of 2 further down includes it.
    ASSERT_EQ(sites->lookups.size(), 1u);
    sites->lookups[0].failure(KorvaneApiError::CustomerNotFound);
    open();
    auto* status = item("connection_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("text").toString(), "Customer code does not exist.");
    QImage shown = grab();
    // Counts the reddish pixels inside the text's rectangle. The wide tolerance of 60 takes in
    // glyph edges blended with the background, and asking for more than 30 keeps a few stray
    // pixels from passing. bottom() and right() of a QRect are the last pixels inside it, hence
    // the loops with <=.
    int red = 0;
    const QRect area = status->mapRectToScene(QRectF(0, 0, status->width(), status->height())).toRect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            red += close_to(colour_of(shown.pixel(x, y)), Colors::Red(), 60);
    EXPECT_GT(red, 30) << "the reason is red";

    click(item("connect_button"));
    // The second click comes while the first attempt is under way and must not start a lookup of
    // its own; the final count checks that.
    click(item("connect_button"));
    EXPECT_EQ(status->property("text").toString(), "Connecting...");
    EXPECT_TRUE(visible("connect_spinner"));
    EXPECT_FALSE(item("connect_button")->isEnabled());
    ASSERT_TRUE(eventually_with_events([&] { return sites->lookups.size() == 2u; }, 3s));
    deliver(site_list(2));
    // Half a second is well inside the 1.5 s for which the list is held back, so the error card
    // must still be selected. The next wait, of up to 3 s, covers the rest.
    run_events_for(500ms);
    EXPECT_EQ(store->selected_view(), View::ConnectionError) << "the sites wait 1.5 s";
    ASSERT_TRUE(eventually_with_events([&] { return find("site_1") != nullptr; }, 3s));
    EXPECT_EQ(sites->lookups.size(), 2u) << "one lookup for two clicks";
    EXPECT_FALSE(find("connection_card"));
}

TEST_F(SiteScreens, TheRootViewShowsTheSelectedScreenAndTheDashboardWhileASiteIsInUse) {
    start_with("CODE1");
    deliver(site_list(2));
    open(korvane::test::root_view_scene());
    EXPECT_EQ(item("root_stack")->position(), QPointF(0, 1)) << "one point lower";
    ASSERT_TRUE(eventually_with_events([&] { return find("site_1") != nullptr; }));
    EXPECT_FALSE(find("dashboard_layer")->property("active").toBool()) << "no site in use";
    EXPECT_FALSE(visible("splash_layer"));
    QImage shown = grab();
    EXPECT_TRUE(close_to(at(shown, item("root"), QPointF(5, 5)), Colors::Background(), 2));

    // Entering the site: the list goes, the dashboard comes.
    click(item("site_button", find("site_1")));
    // An answer with an address lets the site be entered, where std::nullopt would fail it. The
    // click must have subscribed by now, because the newest subscription is the one answered.
    answer(sites->subscriptions.size() - 1, QString("http://127.0.0.1:9"));
    ASSERT_EQ(store->selected_view(), View::Dashboard);
    // The list fades out, taking no clicks, while the dashboard shows at once.
    const auto switched = std::chrono::steady_clock::now();
    // No events have run since the answer, so these checks see the list at the very start of its
    // fade. The time is taken after the switch, so it can't make the fade look longer than it was.
    ASSERT_TRUE(find("site_1"));
    EXPECT_FALSE(find("site_1")->isEnabled());
    EXPECT_TRUE(item("dashboard_layer")->isVisible());
    ASSERT_TRUE(eventually_with_events([&] { return find("site_1") == nullptr; }));
    EXPECT_GE(std::chrono::steady_clock::now() - switched, 150ms);
    auto* layer = item("dashboard_layer");
    EXPECT_TRUE(layer->property("active").toBool());
    EXPECT_TRUE(layer->isVisible());
    ASSERT_TRUE(find("dashboard_overlay"));
    // The float 0.4f becomes about 0.400000006 as a double, so the bar's value is compared with a
    // tolerance. At 1.0 the overlay hides again.
    dashboard->set_load_progress(0.4f);
    EXPECT_TRUE(eventually_with_events([&] { return visible("dashboard_overlay"); }));
    EXPECT_NEAR(item("dashboard_progress")->property("value").toDouble(), 0.4, 1e-6);
    dashboard->set_load_progress(1.0f);
    EXPECT_TRUE(eventually_with_events([&] { return !visible("dashboard_overlay"); }));

    store->close_site();
    ASSERT_TRUE(eventually_with_events([&] { return find("site_1") != nullptr; }));
    EXPECT_FALSE(item("dashboard_layer")->property("active").toBool());
    // The list was disabled for its fade; after coming back it has to take clicks again.
    EXPECT_TRUE(item("site_button", find("site_1"))->isEnabled());
}

TEST_F(SiteScreens, TheUpdateNotificationBringsUpTheUpToDateAlert) {
    start_with("CODE1");
    deliver(site_list(2));
    open(korvane::test::root_view_scene());
    EXPECT_FALSE(visible("update_alert"));
    platform::notification_center_t::default_center().post(NotificationNames::showUpdateDialog);
    ASSERT_TRUE(eventually_with_events([&] { return visible("update_alert"); }));
    EXPECT_EQ(item("update_title")->property("text").toString(), "You're up-to-date");
    EXPECT_EQ(item("update_message")->property("text").toString(), "There is no newer version available.");
    EXPECT_TRUE(visible("update_download"));
    click(item("update_cancel"));
    EXPECT_FALSE(visible("update_alert"));
    EXPECT_TRUE(opened.empty());

    // The address is stored after the window is open and the first alert has been closed, so it
    // must be read later than start-up. The download button then opens exactly this address and
    // closes the alert.
    settings->set_value(QStringLiteral("app_store_url"), QStringLiteral("https://store.example/app"));
    platform::notification_center_t::default_center().post(NotificationNames::showUpdateDialog);
    ASSERT_TRUE(eventually_with_events([&] { return visible("update_alert"); }));
    click(item("update_download"));
    EXPECT_FALSE(visible("update_alert"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://store.example/app"));
}

TEST_F(SiteScreens, AFailedRecordingShowsItsCardAndAnOpenOneCountsItsView) {
    const QString id = "6f1c2a3e-0000-4000-8000-00000000000a";
    enter_one_site("http://127.0.0.1:9");
    // The page loaded: the splash is gone.
    store->update_dashboard_loading_progress(1.0f);
    // The splash's delay runs on the manual queue, so it takes no real time. It must be over
    // before the window opens, or it would cover what the grabs look at.
    queue.advance(1000ms);
    ASSERT_FALSE(store->is_splash_screen_visible());
    // This scene hands the root view a plain green rectangle as its player view, so the player's
    // layer can be recognised by name and colour without drawing a video.
    open(R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: win
    required property DataStore dataStore
    width: 900
    height: 760
    visible: true
    RootView {
        objectName: "root"
        anchors.fill: parent
        dataStore: win.dataStore
        playerView: Rectangle { objectName: "player_view"; color: "#208040" }
    }
}
)");
    store->load_recording_from_dashboard({{"recordingId", id}});
    ASSERT_EQ(store->selected_view(), View::Player);
    EXPECT_FALSE(find("recording_error_card")) << "nothing while the recording loads";
    ASSERT_EQ(fetches.size(), 1u);
    // A completion without a recording but with a message is a failed load, and the card shows the
    // message unchanged. Its effects wait on the manual queue, so run_due() has to follow before
    // the card can appear.
    fetches[0]->completion(std::nullopt, QStringLiteral("Recording manifest x is invalid."));
    queue.run_due();
    ASSERT_TRUE(eventually_with_events([&] { return find("recording_error_card") != nullptr; }));
    EXPECT_EQ(item("recording_error_title")->property("text").toString(), "Could not load recording");
    EXPECT_EQ(item("recording_error_text")->property("text").toString(), "Recording manifest x is invalid.");
    EXPECT_EQ(store->playerUsageCount, 0) << "the card draws no player";
    QImage shown = grab();
    auto* face = item("recording_error_face");
    EXPECT_TRUE(close_to(at(shown, face, QPointF(8, face->height() / 2)), Colors::White(), 2));
    EXPECT_TRUE(close_to(at(shown, item("root"), QPointF(5, 5)), Colors::Black(), 2)) << "dark behind it";
    int red = 0;
    auto* symbol = item("recording_error_symbol");
    // Samples one point per unit in the symbol's own coordinates. The sizes are cut to whole
    // numbers, which keeps each sampled point inside the symbol.
    for (int y = 0; y < int(symbol->height()); ++y)
        for (int x = 0; x < int(symbol->width()); ++x)
            red += close_to(at(shown, symbol, QPointF(x, y)), Colors::Red(), 30);
    EXPECT_GT(red, 100) << "the red warning sign";
    click(item("face", item("recording_error_return")));
    EXPECT_EQ(store->selected_view(), View::Dashboard);
    ASSERT_TRUE(eventually_with_events([&] { return find("recording_error_card") == nullptr; }));

    // An open session: its view is counted while the player's layer shows it.
    store->load_recording_from_dashboard({{"recordingId", id}});
    // Loading the same id again makes a second fetch, so the earlier failure is not remembered as
    // the result for that recording.
    ASSERT_EQ(fetches.size(), 2u);
    korvane::schemas::local_recording_t manifest;
    manifest.id = korvane::schemas::uuid_t(id.toStdString());
    fetches[1]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
    queue.run_due();
    ASSERT_TRUE(store->player());
    ASSERT_TRUE(eventually_with_events([&] { return visible("player_view"); }));
    EXPECT_EQ(store->playerUsageCount, 1);
    EXPECT_FALSE(find("recording_error_card"));
    EXPECT_FALSE(visible("new_version_layer"));
    shown = grab();
    EXPECT_TRUE(close_to(at(shown, item("player_view"), QPointF(100, 100)), QColor("#208040"), 2));
    // QPointer turns null when the player is deleted, so the last check can be made whether or not
    // the object still exists: one still alive must have been destroyed once, and one already gone
    // counts as 1.
    QPointer<korvane::test::fake_player_t> player = players.back();
    store->close_recording_and_show_dashboard();
    EXPECT_EQ(store->playerUsageCount, 0) << "the layer went with the screen";
    // The view's count drops as soon as the recording is closed, while the player itself is
    // released after a delay on the manual queue. The count is therefore checked before the queue
    // moves on.
    queue.advance(100ms);
    EXPECT_FALSE(store->player());
    EXPECT_EQ(player ? player->destroys : 1, 1);
}

} // namespace site_screens
