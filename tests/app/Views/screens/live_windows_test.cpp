// The live player windows on the X server over fake live players: the frame fitted to the ratio,
// the focus handed to the player's view, the key state switching the joystick, Ctrl+T held and
// posted by the key window only, the preset keys, the live stream's record and its PTZ
// write-back against the test site server, the previews' ratios, and twenty windows opened and
// closed through the registry; and with a window manager, what a user sees of the registry's
// windows: one per stream or source, raised when asked for again, none after closing all, and a
// saved layout restored.

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/LiveWindows.hpp"
#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"
#include "desktop/Application/KeyboardShortcuts/fake_hot_key_backend.hpp"
#include "desktop/Classes/CameraPreviewWindow.hpp"
#include "desktop/Classes/LivestreamWindow.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace live_windows_screen {

using namespace std::chrono_literals;
using KeyboardShortcuts::Key;
using KeyboardShortcuts::ModifierFlags;
using KeyboardShortcuts::Shortcut;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;

// QUuid reads either letter case but prints lower case, which is why the record test below expects
// two spellings of this id.
const QUuid stream_id("{6F1C2A3E-0000-4000-8000-0000000000F0}");
const QUuid view_id("{6F1C2A3E-0000-4000-8000-0000000000B0}");
const QUuid recording_id("{6F1C2A3E-0000-4000-8000-0000000000C0}");

// Deletes queued with deleteLater, which no event loop of the tests' own runs.
void flush_deletes() {
    // The null receiver stands for every object with a deferred delete waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A player whose figures the test sets; its view is a plain focusable item.
struct fake_player_t final : LivePlayerControls {
    // The player keeps ownership of its view; view_item() lends a bare pointer, so the item lives
    // as long as the player object and not just until destroy().
    std::unique_ptr<QQuickItem> item = std::make_unique<QQuickItem>();
    // Empty means the camera has not moved yet, and then the live-stream window has nothing to
    // write back.
    std::optional<ptz_t> last_ptz;
    // The windows' calls are counted rather than acted on, so a test can tell one hand-over of the
    // joystick from two.
    int enables = 0, disables = 0, destroys = 0;

    // A focus scope can hold the active focus itself when no child has it, which the focus test
    // checks.
    fake_player_t() { item->setFlag(QQuickItem::ItemIsFocusScope); }
    bool isHighResolution() const override { return false; }
    bool isVideoReady() const override { return true; }
    // No health figure is available, and with these answers the badge test expects both badges to
    // read Loading.
    bool isNetworkHealthAvailable() const override { return false; }
    bool isNetworkHealthy() const override { return false; }
    bool isSystemHealthAvailable() const override { return false; }
    bool isSystemHealthy() const override { return false; }
    bool isTimingAvailable() const override { return false; }
    double lag_seconds() const override { return 0; }
    double smoothed_lag_seconds() const override { return 0; }
    double clock_offset_seconds() const override { return 0; }
    void toggleResolution() override {}
    void enableJoystick() override { ++enables; }
    void disableJoystick() override { ++disables; }
    std::shared_ptr<void> observe_conflicting_producer_id(conflict_handler_t) override {
        // A token that is not null, as a real observation would return; the handler is dropped, so
        // no conflict is ever reported.
        return std::make_shared<int>(0);
    }
    std::optional<ptz_t> getLastPTZ() override { return last_ptz; }
    void startWiper() override {}
    void reloadEncoder() override {}
    void steal() override {}
    QObject* view_item() const override { return item.get(); }
    // Counts only. The item stays until the last reference to the player goes, so a test can still
    // read the figures after a window has closed.
    void destroy() override { ++destroys; }
};

// Everything a live window needs, with the outside replaced: keys come from a fake backend, time
// from a manual queue, players from the struct above, and the site from a local HTTP server. The
// windows themselves are real ones on the X server.
class LiveWindowsScreen : public ::testing::Test {
protected:
    // The members are built in this order because later ones use earlier ones: the settings file
    // lies in this directory, and the shortcuts take the settings, the center and the backend.
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir.path() / "settings.ini").string()));
    platform::notification_center_t center;
    std::shared_ptr<korvane::test::fake_hot_key_backend_t> backend =
        std::make_shared<korvane::test::fake_hot_key_backend_t>();
    // Over the fake backend; the tests play a key by calling the registry's handleOnKeyUp.
    KeyboardShortcuts::ApplicationShortcuts shortcuts{{settings, &center, backend}};
    // Timers on this queue move only when a test advances it. Network answers and window events
    // run in real time, so many tests have to move both.
    platform::manual_main_queue_t queue;
    korvane::test::site_server_t& site = live_site();
    std::unique_ptr<CachedApi> api;

    // A site of the suite's own, whose live stream's record is a file with its ETag.
    static korvane::test::site_server_t& live_site() {
        // The directory is built before the server and, statics being destroyed in reverse order,
        // outlives it. Both are made once and shared by the tests of the process.
        static korvane::test::scratch_dir_t data;
        static const auto server = [] {
            // Has a pan and a tilt but no zoom, so a player started from it gets (12, -4, 1). The
            // upper-case name matches the path that the window asks for.
            data.write("api/v2/livestreams/6F1C2A3E-0000-4000-8000-0000000000F0.json",
                       R"({"_meta": {"status": "SUCCESS"}, "json": {"pan": 12, "tilt": -4}})");
            return std::make_unique<korvane::test::site_server_t>(
                korvane::test::site_server_t::config_t{data.path().string(), false});
        }();
        return *server;
    }
    // Read through a callback at the time of use, so a test can turn the user read-only while
    // windows are open.
    bool readonly = false;
    int cleanups = 0;
    // Shared with the windows: these references keep each player readable after its window has let
    // it go. A test that checks the release has to clear the list first.
    std::vector<std::shared_ptr<fake_player_t>> players;
    std::vector<live_player_request_t> requests;
    // Windows made directly by the tests; the ones opened through a registry belong to that
    // registry.
    std::vector<std::shared_ptr<LivePlayerWindow>> windows;

    void SetUp() override {
        // The server is shared between tests, so its state is reset before each one counts
        // requests.
        site.reset();
        site.settings(R"({"any_encoding": true})");
        CachedApi::config_t config;
        const QString base = QString("http://127.0.0.1:%1").arg(site.port());
        // The base address is captured by value, since requests made later in the test still need
        // it after SetUp has returned.
        config.context = {[] { return std::optional<QString>("token"); },
                          [base] { return std::optional(base); }, [] { return std::optional<QString>(); }};
        api = std::make_unique<CachedApi>(config);
    }
    void TearDown() override {
        // Some tests close windows themselves, so only those still open are closed here.
        for (const auto& window : windows)
            if (!window->closed())
                window->close();
        windows.clear();
        // Closing can leave events and deferred deletes behind. They are run now, while the queue,
        // the center and the API that the windows point to still exist.
        run_events_for(50ms);
        flush_deletes();
    }

    // Hands out bare pointers to the fixture's members and lambdas over this, so no window made
    // from it may outlive the fixture.
    live_window_services_t services() {
        live_window_services_t made;
        made.queue = &queue;
        made.settings = settings;
        made.registry = &shortcuts.registry();
        made.center = &center;
        made.is_user_readonly = [this] { return readonly; };
        made.cached_api = [this] { return api.get(); };
        // Only counts. A registry is therefore not told of a closed window by this callback, and
        // tests that need its cleanup call it themselves.
        made.cleanup_windows = [this] { ++cleanups; };
        // Requests and players grow together, so right after a window has made its player,
        // players.back() and requests.back() are the ones that belong to it.
        made.make_player = [this](const live_player_request_t& request) {
            requests.push_back(request);
            players.push_back(std::make_shared<fake_player_t>());
            return players.back();
        };
        return made;
    }
    // The registry over the real windows and the sources and views the test lists.
    std::shared_ptr<LiveWindows> registry_over_real_windows(LiveWindows::config_t config = {}) {
        // Previews look their size up by view id, so the one view that the requests name is listed
        // here.
        CompactView view;
        view.id = view_id;
        view.size = QSizeF(1920, 1080);
        views << view;
        // The fields from here on are overwritten, while others that the caller has set, such as
        // main_window_frame, are kept.
        config.factory = std::make_shared<LiveWindowMaker>(services());
        config.settings = settings;
        config.queue = &queue;
        // Asked at the time of use, so a source added or removed after the registry was made is
        // taken into account.
        config.sources = [this] { return sources; };
        config.views = [this] { return views; };
        config.is_user_readonly = [] { return false; };
        config.site_id = [] { return std::optional<QUuid>(); };
        return std::make_shared<LiveWindows>(config);
    }
    QList<Source> sources;
    QList<CompactView> views;
    // Stores the owner for TearDown and returns the bare pointer with its own type; the pointer
    // stays good until TearDown clears the list, even after close().
    template <typename W> W* keep(std::shared_ptr<W> window) {
        windows.push_back(window);
        return window.get();
    }
    // Each call makes a new source id, so two previews never stand for the same camera. The name
    // becomes the window's title, under which its frame is saved.
    CameraPreviewWindow* preview(const QString& name, QSizeF size,
                                 LivePlayerType type = LivePlayerType::camera_preview_bullet,
                                 std::optional<QUuid> view = view_id) {
        CameraPreviewWindowRequest request;
        request.source.id = QUuid::createUuid();
        request.source.friendly_name = name;
        request.source.view_id = view;
        // Without a view the request carries a null id here, while the source's own view_id stays
        // empty.
        request.view.id = view.value_or(QUuid());
        request.view.size = size;
        request.type = type;
        return keep(make_live_window<CameraPreviewWindow>(services(), request));
    }
    // The default id is the one whose record the site holds; tests that need a second stream pass
    // a random id.
    LivestreamWindow* livestream(const QString& name, QUuid id = stream_id) {
        LivestreamWindowRequest request;
        request.livestream_id = id;
        request.livestream_friendly_name = name;
        request.view_id = view_id;
        request.recording_id = recording_id;
        request.distortion = 0.5;
        return keep(make_live_window<LivestreamWindow>(services(), request));
    }
    // The focus timer's ticks with the events between them.
    void tick(std::chrono::milliseconds total) {
        // Goes in steps of 100 ms on the manual clock with 10 ms of real events after each,
        // because a timer's tick and the window's reaction to it take turns. tick(200ms) is two
        // such steps.
        for (auto at = 0ms; at < total; at += 100ms) {
            queue.advance(100ms);
            run_events_for(10ms);
        }
    }
    bool active(QWindow& window) {
        // Activation is only a request to the window system, so the answer is waited for. Callers
        // assert the result, since the key-window checks mean nothing without it.
        window.requestActivate();
        return eventually_with_events([&] { return window.isActive(); }, 5s);
    }
    // The site's request log for one method, in the order of arrival.
    std::vector<nlohmann::json> logged(const std::string& method) {
        std::vector<nlohmann::json> found;
        for (const auto& entry : site.requests())
            if (entry.at("method") == method)
                found.push_back(entry);
        return found;
    }
};

TEST_F(LiveWindowsScreen, TheFrameIsFittedToTheRatioFromTheSavedFrame) {
    struct row_t {
        const char* saved; // none: centred at the minimum
        QSize size;
    };
    // The size is the largest of the ratio 16:9 inside the saved frame, but not below 480 by 270.
    // From 1000 by 400 the height decides: 400 * 16 / 9 is 711. From 800 by 800 the width decides:
    // 800 * 9 / 16 is 450. 200 by 100 is too small and becomes the minimum.
    const std::vector<row_t> table{{nullptr, {480, 270}},
                                   {"10 10 200 100", {480, 270}},
                                   {"10 10 1000 400", {711, 400}},
                                   {"10 10 800 800", {800, 450}}};
    for (const row_t& row : table) {
        SCOPED_TRACE(row.saved ? row.saved : "(none)");
        // Frames are saved by title, so each row needs a title of its own, or it would read the
        // frame of another row. The list grows by one per row, giving Court 0 to Court 3.
        const QString title = QString("Court %1").arg(windows.size());
        if (row.saved)
            settings->set_value(LivePlayerBaseWindow::frame_key(title), row.saved);
        auto* window = preview(title, QSizeF(1920, 1080));
        // The size is read only once the window is on screen.
        ASSERT_TRUE(eventually_with_events([&] { return window->isExposed(); }, 5s));
        EXPECT_EQ(window->size(), row.size);
        EXPECT_EQ(window->minimumSize(), QSize(480, 270));
        EXPECT_EQ(window->title(), title);
    }
}

TEST_F(LiveWindowsScreen, TheAspectHintIsTheRatiosNearestSmallFraction) {
    // Most rows are exact, such as 0.5625 for 9/16 and 1000.5 for 2001/2. For 3.14159265 a close
    // small fraction is enough, 355/113 being 3.1415929. A ratio of zero has no fraction and falls
    // back to 16:9.
    const std::vector<std::pair<double, std::pair<std::int32_t, std::int32_t>>> table{
        {16.0 / 9.0, {16, 9}}, {4.0 / 3.0, {4, 3}},      {1.0, {1, 1}},  {2.0, {2, 1}},
        {0.5625, {9, 16}},     {3.14159265, {355, 113}}, {0.0, {16, 9}}, {1000.5, {2001, 2}}};
    for (const auto& [ratio, fraction] : table)
        EXPECT_EQ(LivePlayerBaseWindow::aspect_fraction(ratio), fraction) << ratio;
}

TEST_F(LiveWindowsScreen, TheBadgesNameThemselvesFromABandOf570Points) {
    auto* window = preview("Court", QSizeF(1920, 1080));
    ASSERT_TRUE(eventually_with_events([&] { return window->isExposed(); }, 5s));
    QQuickItem* band = korvane::test::find_item(window->contentItem(), "LivePlayerTitleBar");
    ASSERT_TRUE(band);
    for (const char* name : {"StreamHealthIndicatorNetwork", "StreamHealthIndicatorSystem"}) {
        QQuickItem* badge = korvane::test::find_item(band, name);
        ASSERT_TRUE(badge) << name;
        // The state is readable without the title, through the accessible value and the tooltip,
        // whatever the width.
        EXPECT_EQ(badge->property("accessibleValue").toString(), "Loading");
        EXPECT_EQ(badge->property("tooltip").toString(),
                  QString(name).endsWith("Network") ? "Network: loading" : "System: loading");
    }
    QQuickItem* badge = korvane::test::find_item(band, "StreamHealthIndicatorNetwork");
    // Both sides of the limit and then back below it, so the titles must appear at 570 and also go
    // away again when the window shrinks.
    for (const auto& row : {std::pair{569, false}, {570, true}, {480, false}}) {
        const int width = row.first;
        const bool titled = row.second;
        window->resize(width, int(width * 9 / 16));
        // The resize passes through the window system, so the title is checked only when the band
        // has the new width.
        ASSERT_TRUE(eventually_with_events([&] { return band->width() == width; }, 5s)) << width;
        EXPECT_EQ(badge->property("show_title").toBool(), titled) << width;
    }
    EXPECT_EQ(band->height(), 30);
}

TEST_F(LiveWindowsScreen, PreviewsTakeTheirViewsRatioAndToolbarAndOnlyPtzPreviewsAskForPtz) {
    struct row_t {
        QSizeF view;
        LivePlayerType type;
        std::optional<QUuid> view_id;
        QSize minimum;
        QStringList buttons;
    };
    const QStringList bullet{"JoystickButton", "ReloadButton"};
    // The minimum is 270 high with the width from the view's ratio: 270 * 16 / 9 is 480, and a
    // square view gives 270 by 270. The sizes 0 by 0 and 100 by -1 have no usable ratio and get
    // 16:9.
    const std::vector<row_t> table{
        {{1920, 1080},
         LivePlayerType::camera_preview_ptz,
         view_id,
         {480, 270},
         {"JoystickButton", "WiperButton", "SensitivitiesButton", "ReloadButton"}},
        {{500, 500}, LivePlayerType::camera_preview_bullet, view_id, {270, 270}, bullet},
        {{0, 0},
         LivePlayerType::camera_preview_pano,
         std::nullopt,
         {480, 270},
         {"JoystickButton", "ResolutionButton", "SensitivitiesButton", "ReloadButton"}},
        {{100, -1}, LivePlayerType::camera_preview_bullet, view_id, {480, 270}, bullet}};
    // The visible buttons are collected in this order, so the rows above must list theirs in the
    // same order. ColorPresetsButton is in no row: a preview that showed it would fail.
    const QStringList all{"JoystickButton",   "WiperButton",         "ColorPresetsButton",
                          "ResolutionButton", "SensitivitiesButton", "ReloadButton"};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const row_t& row = table[i];
        SCOPED_TRACE(i);
        auto* window = preview(QString("Camera %1").arg(i), row.view, row.type, row.view_id);
        EXPECT_EQ(window->minimumSize(), row.minimum);
        // Each window asks for exactly one player, so the last request is the one made by this
        // row's window.
        ASSERT_EQ(requests.size(), i + 1);
        const auto& asked = requests.back();
        EXPECT_EQ(asked.is_ptz, row.type == LivePlayerType::camera_preview_ptz);
        EXPECT_TRUE(asked.use_preview);
        EXPECT_EQ(asked.view_id, row.view_id);
        EXPECT_EQ(asked.source_id, window->source().id);
        // A preview shows a source directly and belongs to no live stream.
        EXPECT_FALSE(asked.livestream_id);
        // With no saved frame under this title the window opens at its minimum, and the player is
        // asked for at that size.
        EXPECT_EQ(asked.frame.size().toSize(), row.minimum);
        EXPECT_EQ(window->wrapper().view_id, row.view_id);
        EXPECT_EQ(window->wrapper().source, window->source());
        EXPECT_TRUE(window->wrapper().has_player());
        QQuickItem* toolbar = korvane::test::find_item(window->contentItem(), "ToolbarView");
        ASSERT_TRUE(toolbar);
        QStringList shown;
        for (const QString& name : all)
            if (QQuickItem* button = korvane::test::find_item(toolbar, name); button && button->isVisible())
                shown << name;
        EXPECT_EQ(shown, row.buttons);
    }
}

TEST_F(LiveWindowsScreen, FocusGoesToThePlayersViewAndTheKeyWindowAloneHasTheJoystick) {
    auto* first = preview("First", QSizeF(1920, 1080));
    auto& first_player = *players.back();
    // The hand-over of a player sets its joystick to the window's present state. The window is not
    // key yet, so that is one disable, and the counts below build on it.
    EXPECT_EQ(first_player.disables, 1) << "handed over before the window is key";
    ASSERT_TRUE(active(*first));
    EXPECT_EQ(first_player.enables, 1);
    // One tick of the focus timer moves the focus to the player's view, after which the timer
    // stops.
    tick(100ms);
    EXPECT_FALSE(first->focus_timer_running());
    EXPECT_TRUE(first_player.item->hasActiveFocus());
    EXPECT_TRUE(first->is_key());
    EXPECT_EQ(first_player.enables, 1) << "already key: the hand-over adds nothing";

    // Opened behind the key window, the second window must not take the joystick.
    auto* second = preview("Second", QSizeF(1920, 1080));
    auto& second_player = *players.back();
    // Being opened does not make a window key, so the first window keeps the joystick until the
    // second is activated.
    EXPECT_EQ(second_player.enables, 0);
    ASSERT_TRUE(active(*second));
    tick(100ms);
    EXPECT_EQ(second_player.enables, 1);
    EXPECT_FALSE(first->is_key());
    EXPECT_EQ(first_player.disables, 2) << "one at the hand-over of the player, one losing the key";
    // Going back shows the exchange in both directions: one more enable for the window gaining the
    // key, one more disable for the window losing it.
    ASSERT_TRUE(active(*first));
    EXPECT_EQ(first_player.enables, 2);
    EXPECT_EQ(second_player.disables, 2);

    // A read-only user's key changes never switch it.
    readonly = true;
    auto* third = preview("Third", QSizeF(1920, 1080));
    auto& third_player = *players.back();
    ASSERT_TRUE(active(*third));
    tick(200ms);
    // The view still gets the focus; what a read-only user is denied is the joystick.
    EXPECT_TRUE(third_player.item->hasActiveFocus());
    EXPECT_EQ(third_player.enables, 0);
    EXPECT_EQ(third_player.disables, 1) << "only the hand-over's";
    // The window is active, as asserted above, yet for a read-only user it does not report itself
    // as key.
    EXPECT_FALSE(third->is_key());

    // Closing stops the player, detaches it and asks the registry to clean up.
    third->close();
    EXPECT_TRUE(third->closed());
    EXPECT_EQ(third_player.destroys, 1);
    EXPECT_FALSE(third->wrapper().has_player());
    // One window has been closed in this test, so exactly one cleanup has been asked for.
    EXPECT_EQ(cleanups, 1);
}

TEST_F(LiveWindowsScreen, CtrlTIsHeldAndPostedByTheKeyWindowOnlyAndEachWindowReleasesOnlyItsOwnKeys) {
    // ModifierFlags::command is the Ctrl of Ctrl+T here.
    const Shortcut tag(Key::t, ModifierFlags{ModifierFlags::command});
    const Shortcut up(Key::upArrow, ModifierFlags{ModifierFlags::option});
    // The sender of each post is the wrapper of the window that posted it, so the addresses tell
    // which window answered the key.
    std::vector<const void*> posted;
    center.add_observer("tag_shortcut", nullptr, &center,
                        [&](const platform::notification_t& note) { posted.push_back(note.sender); });
    auto* first = livestream("Stream one");
    auto* second = livestream("Stream two", QUuid::createUuid());
    for (auto* window : {first, second}) {
        window->color_presets().set_color_presets({"day", "dusk", "night"});
        // Both windows start in the middle of the list, where a step in either direction would
        // show.
        window->color_presets().set_color_preset("dusk");
    }
    ASSERT_TRUE(active(*second));
    EXPECT_TRUE(shortcuts.registry().isRegistered(tag));
    shortcuts.registry().handleOnKeyUp(tag);
    // The post is delivered through the event loop, so events are run before looking. A single
    // entry proves that the first window, which is open as well, stayed silent.
    run_events_for(50ms);
    ASSERT_EQ(posted, std::vector<const void*>{&second->wrapper()});

    // With another window of the application key, such as the main window, Ctrl+T is left to it
    // (there the main menu's Tagging View).
    QWindow main_window;
    main_window.resize(64, 36);
    main_window.show();
    ASSERT_TRUE(active(main_window));
    // Ctrl+T is given up as soon as another window of the application is key, while the preset
    // keys stay registered for as long as a live-stream window is open.
    EXPECT_FALSE(shortcuts.registry().isRegistered(tag));
    EXPECT_TRUE(shortcuts.registry().isRegistered(up));
    ASSERT_TRUE(active(*second));
    EXPECT_TRUE(shortcuts.registry().isRegistered(tag));

    // The preset keys step every open live-stream window, key or not.
    shortcuts.registry().handleOnKeyUp(up);
    // One step up from dusk, the second of three presets, is day, in the active window and in the
    // one behind it alike.
    EXPECT_EQ(first->color_presets().selected_color_preset(), "day");
    EXPECT_EQ(second->color_presets().selected_color_preset(), "day");

    second->close();
    EXPECT_TRUE(shortcuts.registry().isRegistered(up)) << "the other window keeps its keys";
    first->color_presets().set_color_preset("night");
    // From night, the last preset, one step up is dusk: the first window still answers after the
    // second has closed.
    shortcuts.registry().handleOnKeyUp(up);
    EXPECT_EQ(first->color_presets().selected_color_preset(), "dusk");
    EXPECT_EQ(second->color_presets().selected_color_preset(), "day");
    ASSERT_TRUE(active(*first));
    EXPECT_TRUE(shortcuts.registry().isRegistered(tag));
    shortcuts.registry().handleOnKeyUp(tag);
    run_events_for(50ms);
    // Two posts in all, one from each window while it was key.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted.back(), &first->wrapper());
    first->close();
    // With the last live-stream window closed nobody holds either key, so both are released.
    EXPECT_FALSE(shortcuts.registry().isRegistered(tag));
    EXPECT_FALSE(shortcuts.registry().isRegistered(up));

    // A read-only user gets no keys at all.
    readonly = true;
    // Both kinds of window are opened, so neither may register a key for this user.
    livestream("Stream three", QUuid::createUuid());
    preview("Camera", QSizeF(16, 9));
    EXPECT_FALSE(shortcuts.registry().isRegistered(tag));
    EXPECT_FALSE(shortcuts.registry().isRegistered(up));
}

TEST_F(LiveWindowsScreen, TheInitialPtzComesFromTheRecordsNumbers) {
    struct row_t {
        std::optional<QVariantMap> record;
        LivePlayerControls::ptz_t ptz;
    };
    // A missing value takes its default, 0 for pan and tilt and 1 for zoom. A value that is not a
    // number counts as missing: the fourth row has a string, a null and a boolean and ends at (0,
    // 0, 1).
    const std::vector<row_t> table{
        {std::nullopt, {0, 0, 1}},
        {QVariantMap{}, {0, 0, 1}},
        {QVariantMap{{"pan", 10.5}, {"tilt", -3}}, {10.5f, -3, 1}},
        {QVariantMap{{"pan", "left"}, {"tilt", QVariant()}, {"zoom", true}}, {0, 0, 1}},
        {QVariantMap{{"pan", 1}, {"tilt", 2}, {"zoom", 4}}, {1, 2, 4}}};
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(LivestreamWindow::initial_ptz(table[i].record), table[i].ptz) << i;
}

TEST_F(LiveWindowsScreen, TheStreamsRecordStartsThePlayerAndItsPositionGoesBackEverySecondOneAtATime) {
    // The record is read under the id in upper case and written back under the id in lower case.
    const std::string upper = "6F1C2A3E-0000-4000-8000-0000000000F0";
    const std::string lower = "6f1c2a3e-0000-4000-8000-0000000000f0";
    auto* window = livestream("Centre court");
    // The player is made only when the record has been answered, because its starting position
    // comes from there.
    ASSERT_TRUE(eventually_with_events([&] { return window->has_player(); }, 10s));
    ASSERT_EQ(requests.size(), 1u);
    // Pan and tilt are those of the file written in live_site(); the file has no zoom, so it is 1.
    EXPECT_EQ(requests[0].initial_ptz, (LivePlayerControls::ptz_t{12, -4, 1}));
    EXPECT_EQ(requests[0].livestream_id, stream_id);
    EXPECT_EQ(requests[0].recording_id, recording_id);
    EXPECT_EQ(requests[0].view_id, view_id);
    EXPECT_FLOAT_EQ(requests[0].distortion, 0.5f);
    EXPECT_EQ(window->wrapper().view_id, view_id);
    const auto gets = logged("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].at("path"), "/api/v2/livestreams/" + upper);

    // No movement yet: nothing is written.
    auto& player = *players.back();
    // Three ticks of the write-back timer with no position to report; the real 100 ms after them
    // give a request sent by mistake time to arrive.
    queue.advance(3s);
    run_events_for(100ms);
    EXPECT_TRUE(logged("PATCH").empty());

    // These values are exact in binary, so the JSON body can be compared for equality.
    player.last_ptz = LivePlayerControls::ptz_t{0.25f, -0.5f, 2};
    const auto patches_after = [&](std::size_t count) {
        // Waits for at least this many writes in the site's log since the test began.
        return eventually_with_events([&] { return logged("PATCH").size() >= count; }, 10s);
    };
    queue.advance(1s);
    ASSERT_TRUE(patches_after(1));
    // The site logs a request before the window has its answer. A tick during that gap would be
    // skipped, so the next one waits until the write is over.
    ASSERT_TRUE(eventually_with_events([&] { return !window->patch_in_flight(); }, 10s));
    queue.advance(1s);
    ASSERT_TRUE(patches_after(2));
    for (const auto& patch : logged("PATCH")) {
        EXPECT_EQ(patch.at("path"), "/api/v2/livestreams/" + lower);
        // A write carries the three numbers alone. The comparison is by value, so 2 and 2.0 are
        // equal.
        EXPECT_EQ(nlohmann::json::parse(patch.at("body").get<std::string>()),
                  nlohmann::json({{"pan", 0.25}, {"tilt", -0.5}, {"zoom", 2}}));
    }

    // An answer 3 s late: the ticks meanwhile send nothing.
    ASSERT_TRUE(eventually_with_events([&] { return !window->patch_in_flight(); }, 10s));
    // Applies to one request only, so the write after the late one is answered normally.
    site.script(nlohmann::json{
        {"path", "/api/v2/livestreams/" + lower}, {"method", "PATCH"}, {"delay", 3}, {"times", 1}}
                    .dump());
    queue.advance(1s);
    ASSERT_TRUE(patches_after(3));
    // Two ticks within about 600 ms of real time, well inside the 3 s for which the answer is held
    // back.
    for (int i = 0; i < 2; ++i) {
        queue.advance(1s);
        run_events_for(300ms);
    }
    EXPECT_EQ(logged("PATCH").size(), 3u);
    EXPECT_TRUE(window->patch_in_flight());
    // Once the late answer has arrived, the next tick writes again: a slow site delays the updates
    // but does not end them.
    ASSERT_TRUE(eventually_with_events([&] { return !window->patch_in_flight(); }, 10s));
    queue.advance(1s);
    ASSERT_TRUE(patches_after(4));

    // Closed: the timer stops and the player goes.
    window->close();
    EXPECT_FALSE(window->has_player());
    EXPECT_EQ(player.destroys, 1);
    // Three more seconds on the clock would give three more writes if the timer had survived the
    // close.
    queue.advance(3s);
    run_events_for(200ms);
    EXPECT_EQ(logged("PATCH").size(), 4u);

    // Again for the same stream: the record revalidates, unchanged, and the start is (0, 0, 1).
    auto* again = livestream("Centre court");
    ASSERT_TRUE(eventually_with_events([&] { return again->has_player(); }, 10s));
    const auto revalidated = logged("GET");
    // Opening the stream a second time asks the site again instead of using the stored record
    // alone; the 304 shows that the request carried the ETag.
    ASSERT_EQ(revalidated.size(), 2u);
    EXPECT_EQ(revalidated[1].at("status"), 304);
    EXPECT_EQ(requests.back().initial_ptz, (LivePlayerControls::ptz_t{0, 0, 1}));
}

TEST_F(LiveWindowsScreen, TwentyWindowsOpenedAndClosedThroughTheRegistryLeaveNothing) {
    auto registry = registry_over_real_windows();
    // Neither list owns anything: the QPointers become null and the weak pointers expire when the
    // real owners let go.
    std::vector<QPointer<QObject>> made;
    std::vector<std::weak_ptr<fake_player_t>> made_players;
    for (int i = 0; i < 20; ++i) {
        Source source;
        source.id = QUuid::createUuid();
        source.friendly_name = QString("Camera %1").arg(i);
        source.view_id = view_id;
        sources << source;
        registry->open_camera_preview_window({{"source_id", source.id.toString(QUuid::WithoutBraces)},
                                              {"view_id", view_id.toString(QUuid::WithoutBraces)},
                                              {"is_ptz", i % 2 == 0},
                                              {"is_pano", false}});
        // Released at the end of each round, so this reference does not keep the window alive.
        auto window = registry->camera_preview_window(source.id);
        ASSERT_TRUE(window);
        // LivePlayerWindow is the interface the registry works with; the cast reaches the QObject
        // behind it, which a QPointer needs.
        made.emplace_back(dynamic_cast<QObject*>(window.get()));
        made_players.push_back(players.back());
    }
    // The fixture's own references would keep the players alive and hide a leak, or cause a false
    // one.
    players.clear();
    EXPECT_EQ(registry->camera_preview_window_count(), 20u);
    // Lets the focus timers run with all twenty windows open before they close.
    tick(200ms);
    registry->close_popup_windows();
    // The windows' own cleanup callback only counts in this fixture, so the registry is told to
    // clean up directly.
    registry->cleanup_windows();
    EXPECT_EQ(registry->camera_preview_window_count(), 0u);
    ASSERT_TRUE(eventually_with_events([&] {
        // One deletion can queue another, so the deferred deletes are run on every look and not
        // just once.
        flush_deletes();
        return std::all_of(made.begin(), made.end(), [](const QPointer<QObject>& w) { return w.isNull(); });
    }));
    for (const auto& player : made_players)
        EXPECT_TRUE(player.expired());
}

// Saved, closed and restored through the registry's real windows: the panorama comes back as a
// panorama, with the toolbar of one.
TEST_F(LiveWindowsScreen, ARestoredPanoramaHasThePanoramasToolbar) {
    // Stands in front of the fixture's list of the same name; the callbacks below read this one.
    // Index 0 is the panorama and index 1 the PTZ camera.
    QList<Source> sources;
    for (const bool is_ptz : {false, true}) {
        Source source;
        source.id = QUuid::createUuid();
        source.friendly_name = is_ptz ? "PTZ" : "Pano";
        source.view_id = view_id;
        source.is_ptz = is_ptz;
        sources << source;
    }
    LiveWindows::config_t config;
    config.factory = std::make_shared<LiveWindowMaker>(services());
    config.settings = settings;
    config.queue = &queue;
    config.sources = [&] { return sources; };
    config.views = [&] { return QList<CompactView>{CompactView{view_id, QSizeF(1920, 1080)}}; };
    config.is_user_readonly = [] { return false; };
    config.site_id = [] { return std::optional<QUuid>(); };
    auto registry = std::make_shared<LiveWindows>(config);
    // That a window is a panorama is said in the request alone and not set on the source, so after
    // a restore it can only come from the saved state.
    const auto open = [&](const Source& source, bool is_pano) {
        registry->open_camera_preview_window({{"source_id", source.id.toString(QUuid::WithoutBraces)},
                                              {"view_id", view_id.toString(QUuid::WithoutBraces)},
                                              {"is_ptz", source.is_ptz},
                                              {"is_pano", is_pano}});
    };
    open(sources[0], true);
    open(sources[1], false);
    // Has to come before the close, while the windows to be saved are still open.
    registry->save_current_window_state();
    registry->close_popup_windows();
    registry->cleanup_windows();
    ASSERT_EQ(registry->camera_preview_window_count(), 0u);

    registry->restore_last_window_state();
    ASSERT_EQ(registry->camera_preview_window_count(), 2u);
    // False if the window, its toolbar or the button is missing, and also if the button is there
    // but hidden.
    const auto shown = [&](const QUuid& id, const char* button) {
        auto* window = dynamic_cast<LivePlayerBaseWindow*>(registry->camera_preview_window(id).get());
        QQuickItem* toolbar =
            window ? korvane::test::find_item(window->contentItem(), "ToolbarView") : nullptr;
        QQuickItem* found = toolbar ? korvane::test::find_item(toolbar, button) : nullptr;
        return found && found->isVisible();
    };
    auto* pano = dynamic_cast<LivePlayerBaseWindow*>(registry->camera_preview_window(sources[0].id).get());
    ASSERT_TRUE(pano);
    EXPECT_EQ(pano->view_model().type_text(), "camera_preview_pano");
    // The buttons that tell the two kinds apart: a panorama has the resolution button and no
    // wiper, a PTZ preview has the wiper.
    EXPECT_TRUE(shown(sources[0].id, "ResolutionButton"));
    EXPECT_FALSE(shown(sources[0].id, "WiperButton"));
    EXPECT_TRUE(shown(sources[1].id, "WiperButton")) << "the PTZ preview keeps its own";
    registry->close_popup_windows();
    registry->cleanup_windows();
    // Runs what the restore has left on the queue while the registry and the local sources its
    // callbacks read still exist.
    queue.advance(1s);
}

// What a user sees of the registry's windows with a window manager: the windows it manages
// (wmctrl), the active one and their geometry (xdotool).
class LiveWindowsUnderWindowManager : public LiveWindowsScreen {
protected:
    // A window as the manager reports it, which may differ from what the toolkit believes about
    // the same window.
    struct managed_t {
        WId id = 0;
        QRect geometry;
        QString title;
    };

    // The manager is started once for all tests of this class, as it controls the whole display.
    static void SetUpTestSuite() {
        manager = new QProcess;
        manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager->waitForStarted(5000)) << "openbox (scripts/install-deps) does not start";
        // A started process does not yet manage the display. The tests may begin only when wmctrl
        // gets the manager's name back.
        ASSERT_TRUE(eventually_with_events(
            [] { return tool("wmctrl", {"-m"}).contains(QLatin1String("Openbox")); }, 10s))
            << "no window manager came up";
        // The pointer off the windows: entering one would move the focus under some settings.
        tool("xdotool", {"mousemove", "1279", "1023"});
    }
    static void TearDownTestSuite() {
        manager->terminate();
        // The process has to be gone before its QProcess is deleted.
        manager->waitForFinished(5000);
        delete manager;
        manager = nullptr;
    }

    // Runs a program to its end and returns its standard output. One that does not start or does
    // not finish in 5 s gives an empty string, which the callers read as no window.
    static QString tool(const char* program, const QStringList& arguments) {
        QProcess process;
        process.start(QString::fromLatin1(program), arguments);
        if (!process.waitForFinished(5000))
            return {};
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // The windows the manager lists: "id desktop x y w h host title".
    static std::vector<managed_t> listed() {
        std::vector<managed_t> found;
        for (const QString& line : tool("wmctrl", {"-lG"}).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Skipping empty parts removes the padding that lines up the columns.
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Seven fields come before the title. A line with just these is a window without a
            // title and is kept; a shorter one is dropped.
            if (f.size() < 7)
                continue;
            managed_t entry;
            // wmctrl prints the id in hexadecimal, xdotool in decimal, so both are turned into
            // numbers before they are compared.
            entry.id = WId(f[0].toULongLong(nullptr, 16));
            entry.geometry = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
            // The title was split at its spaces and is put together again with single ones, so the
            // titles used here must not contain double spaces.
            entry.title = f.mid(7).join(QLatin1Char(' '));
            found.push_back(entry);
        }
        return found;
    }
    // Returns all windows with exactly this title, so a size of one proves both that the window is
    // there and that it has no double.
    static std::vector<managed_t> titled(const QString& title) {
        std::vector<managed_t> found;
        for (const auto& entry : listed())
            if (entry.title == title)
                found.push_back(entry);
        return found;
    }
    // Zero when there is no answer, which matches no window.
    static WId active_window() { return WId(tool("xdotool", {"getactivewindow"}).trimmed().toULongLong()); }
    // xdotool's "Position: x,y (screen: 0)" and "Geometry: wxh".
    static QRect tool_geometry(WId id) {
        const QString text = tool("xdotool", {"getwindowgeometry", QString::number(id)});
        // Positions may be negative, for a window partly off the screen; sizes may not.
        const QRegularExpression pattern(
            QStringLiteral(R"(Position: (-?\d+),(-?\d+).*\n\s*Geometry: (\d+)x(\d+))"));
        const auto match = pattern.match(text);
        if (!match.hasMatch())
            return {};
        return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                     match.captured(4).toInt());
    }
    static WId id_of(const std::shared_ptr<LivePlayerWindow>& window) {
        // Casts to a reference, so a window that is not a QWindow throws here instead of giving a
        // null pointer to use later.
        return dynamic_cast<QWindow&>(*window).winId();
    }
    // A user's move and resize, through the window manager.
    static void place(WId id, QRect frame) {
        // The first number of the -e argument is the gravity, 0 for the window's own; position and
        // size follow. The move is a request, so callers wait for its effect.
        tool("wmctrl", {"-i", "-r", QString::number(id), "-e",
                        QStringLiteral("0,%1,%2,%3,%4")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())});
    }
    Source add_source(const QString& name) {
        Source source;
        source.id = QUuid::createUuid();
        source.friendly_name = name;
        source.view_id = view_id;
        // Added to the list that the registry's callback reads, so it is known to a registry made
        // before this call.
        sources << source;
        return source;
    }
    // The same source gives the same request each time, which is how the raise test asks for a
    // window it already has.
    static QVariantMap preview_request(const Source& source) {
        return {{"source_id", source.id.toString(QUuid::WithoutBraces)},
                {"view_id", view_id.toString(QUuid::WithoutBraces)},
                {"is_ptz", false},
                {"is_pano", false}};
    }

    // Set and cleared by the suite's own set-up and tear-down, which are static and so need a
    // static member.
    static inline QProcess* manager = nullptr;
};

TEST_F(LiveWindowsUnderWindowManager, OneWindowPerStreamAndSourceRaisedWhenAskedAgainAndNoneAfterCloseAll) {
    auto registry = registry_over_real_windows();
    const QVariantMap stream_request{
        {"livestream", QVariantMap{{"name", "centre"}, {"friendly_name", "Centre court"}, {"index", 0}}},
        {"livestream_id", stream_id.toString(QUuid::WithoutBraces)},
        {"view_id", view_id.toString(QUuid::WithoutBraces)},
        {"recording_id", recording_id.toString(QUuid::WithoutBraces)},
        {"recording_name", "Evening"}};
    registry->open_livestream_window(stream_request);
    const auto stream = registry->livestream_window(stream_id);
    ASSERT_TRUE(stream);
    // Opening returns before the manager has the window, so its list is polled. The id is compared
    // next, to be sure that it is the registry's window and not another with this title.
    ASSERT_TRUE(eventually_with_events([&] { return titled("Centre court").size() == 1; }, 10s));
    EXPECT_EQ(titled("Centre court")[0].id, id_of(stream));

    const Source camera = add_source("North camera");
    registry->open_camera_preview_window(preview_request(camera));
    const auto preview = registry->camera_preview_window(camera.id);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(eventually_with_events(
        [&] { return dynamic_cast<QWindow&>(*preview).isActive() && active_window() == id_of(preview); },
        10s))
        << "the newest window is the active one, for the toolkit too: its own request to be "
           "activated, sent once it was mapped, has gone out before the next one";

    // Asked again: no second window, the first one raised and active.
    registry->open_livestream_window(stream_request);
    registry->open_camera_preview_window(preview_request(camera));
    // The same object as before, not a new window with the same content.
    EXPECT_EQ(registry->livestream_window(stream_id), stream);
    EXPECT_EQ(registry->camera_preview_window(camera.id), preview);
    // The stream's window was behind the preview, so becoming active shows that asking again
    // brought it forward.
    EXPECT_TRUE(eventually_with_events([&] { return active_window() == id_of(stream); }, 10s));
    // A second window would take a moment to be listed, so the count is taken after some events.
    run_events_for(200ms);
    EXPECT_EQ(titled("Centre court").size(), 1u);
    EXPECT_EQ(titled("North camera").size(), 1u);

    registry->close_popup_windows();
    // The registry forgets the windows at once; the manager's list follows later and is polled
    // below.
    EXPECT_EQ(registry->livestream_window_count() + registry->camera_preview_window_count(), 0u);
    EXPECT_TRUE(eventually_with_events(
        [&] { return titled("Centre court").empty() && titled("North camera").empty(); }, 10s))
        << "the manager still lists a closed window";
}

TEST_F(LiveWindowsUnderWindowManager, RestoredPreviewsComeBackWithTheirSavedFramesAndTheMainWindowFocused) {
    // Declared before the registry, so the callbacks that refer to it stay valid for as long as
    // the registry lives.
    QWindow main;
    main.setTitle("Main window");
    main.setGeometry(40, 40, 400, 300);
    main.show();
    LiveWindows::config_t config;
    config.main_window_frame = [&]() -> std::optional<QString> { return FrameDescriptor::of_window(main); };
    config.focus_main_window = [&] {
        main.raise();
        main.requestActivate();
    };
    // The two callbacks set above are kept, and the helper fills in the sources, views and
    // factory.
    auto registry = registry_over_real_windows(config);
    const std::vector<Source> cameras{add_source("West camera"), add_source("East camera")};
    // Both sizes have the ratio 16:9 and are no smaller than the minimum, so the windows' own size
    // rules leave them as they are.
    const std::vector<QRect> frames{{100, 120, 640, 360}, {700, 500, 480, 270}};
    std::vector<WId> ids;
    std::vector<QRect> listed_before, tool_before;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        registry->open_camera_preview_window(preview_request(cameras[i]));
        const auto window = registry->camera_preview_window(cameras[i].id);
        ASSERT_TRUE(window);
        const WId id = id_of(window);
        // The manager can only move a window it already lists.
        ASSERT_TRUE(
            eventually_with_events([&] { return titled(cameras[i].friendly_name).size() == 1; }, 10s));
        place(id, frames[i]);
        // Waits until the toolkit has seen the new size, because the layout is saved from the
        // application's side.
        ASSERT_TRUE(eventually_with_events(
            [&] { return dynamic_cast<QWindow&>(*window).geometry().size() == frames[i].size(); }, 10s))
            << cameras[i].friendly_name.toStdString();
        ids.push_back(id);
    }
    // The size may be right before the last move has been reported, so some events run before the
    // positions are read.
    run_events_for(200ms);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Each tool's reading is kept and later compared with the same tool's reading, so a
        // different way of counting the window border does not matter.
        listed_before.push_back(titled(cameras[i].friendly_name).at(0).geometry);
        tool_before.push_back(tool_geometry(ids[i]));
        EXPECT_EQ(listed_before[i].size(), frames[i].size());
    }
    registry->save_current_window_state();

    // Moved elsewhere before they close: the saved layout, not the last place, comes back.
    for (std::size_t i = 0; i < cameras.size(); ++i)
        place(ids[i], QRect(300 + int(i) * 40, 300, 480, 270));
    // Lets the second move take effect, so that the position at closing really differs from the
    // saved one.
    run_events_for(300ms);
    registry->close_popup_windows();
    ASSERT_TRUE(eventually_with_events(
        [&] { return titled("West camera").empty() && titled("East camera").empty(); }, 10s));

    // One camera left the site meanwhile: only the other comes back.
    sources.removeAll(cameras[1]);
    registry->restore_last_window_state();
    ASSERT_EQ(registry->camera_preview_window_count(), 1u);
    const auto restored = registry->camera_preview_window(cameras[0].id);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(eventually_with_events([&] { return titled("West camera").size() == 1; }, 10s));
    // Five steps of 300 ms make 1.5 s on the manual clock, past the half second after which the
    // main window gets the focus. The real 100 ms between them let the manager answer each step.
    for (int i = 0; i < 5; ++i) {
        queue.advance(300ms);
        run_events_for(100ms);
    }
    // Polled, since the restored position is also set through the manager.
    EXPECT_TRUE(
        eventually_with_events([&] { return titled("West camera").at(0).geometry == listed_before[0]; }, 10s))
        << "wmctrl: " << titled("West camera").at(0).geometry.x() << ","
        << titled("West camera").at(0).geometry.y() << " against " << listed_before[0].x() << ","
        << listed_before[0].y();
    EXPECT_EQ(tool_geometry(id_of(restored)), tool_before[0]);
    EXPECT_TRUE(titled("East camera").empty());

    // Half a second after the restore the main window is the active one.
    EXPECT_TRUE(eventually_with_events([&] { return active_window() == main.winId(); }, 10s));
    registry->close_popup_windows();
}

} // namespace live_windows_screen
