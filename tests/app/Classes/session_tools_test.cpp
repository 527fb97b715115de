// The session's drawing tools, its page synchronisation, the tagging page's shortcuts, the pages'
// load states and the debouncer, on the manual clock: a real `Player` over a real session player
// with a fake player view (a Qt object here, for its tap mode), the pages' scripts taken before
// they would reach a web view, and the hot keys over a fake backend.

#include "app/Classes/Debouncer.hpp"
#include "app/Classes/DrawingButtonsMenu.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/Playlists.hpp"
#include "app/Classes/TagShortcuts.hpp"
#include "app/Classes/Tagging.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "player_fixture.hpp"

#include "desktop/Application/KeyboardShortcuts/fake_hot_key_backend.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::fake_player_view_t;
using platform::hot_key_t;

// A fake view that is also a Qt object, so that the model reads and writes its "tapMode".
struct object_view_t : QObject, fake_player_view_t {
    // "tapMode" is not a declared property, so this creates it as a dynamic one. Starting at 0,
    // the value the tests see when no tap tool is on, gives the model a defined value to read
    // before the first press.
    explicit object_view_t(config_t config) : fake_player_view_t(std::move(config)) {
        setProperty("tapMode", 0);
    }
};

class SessionToolsTest : public korvane::test::PlayerFixture {
protected:
    // The page is kept as a pointer to compare, so that scripts_to() can sort the scripts by
    // receiver.
    struct sent_t {
        WebToNativeViewController* page;
        QString script;
    };
    std::vector<sent_t> sent;
    std::vector<QUrl> page_urls;
    QStringList page_log;
    // Set by the factories below when the store asks for the pages. The fixture does not delete
    // them; forget() sets them to null once the store is gone, so that load_pages() cannot reach a
    // page of an earlier session.
    Tagging* tagging = nullptr;
    Playlists* playlists = nullptr;
    bool with_pages = true;
    // In upper case on purpose: the scripts are expected to carry the lower-case form.
    const QString user = "9E0C1D2B-0000-4000-8000-0000000000AA";

    // Shared with hot_keys so that the tests can type keys and count holders on the backend the
    // code under test uses. It has to be declared before hot_keys, whose initialiser copies it,
    // because members are initialised in the order of their declaration.
    std::shared_ptr<korvane::test::fake_hot_key_backend_t> backend =
        std::make_shared<korvane::test::fake_hot_key_backend_t>();
    // The system holds control-X here.
    KeyboardShortcuts::CarbonKeyboardShortcuts hot_keys{
        {backend, [] {
             return std::vector<KeyboardShortcuts::Shortcut>{KeyboardShortcuts::Shortcut(
                 KeyboardShortcuts::Key::x, {KeyboardShortcuts::ModifierFlags::control})};
         }}};
    // Points at hot_keys and is declared after it, so it is destroyed first.
    std::unique_ptr<KeyboardShortcuts::Registry> registry;

    void SetUp() override {
        registry = std::make_unique<KeyboardShortcuts::Registry>(
            KeyboardShortcuts::Registry::config_t{&hot_keys, settings, &center});
        view_factory = [this](GLPlayerView::config_t config) {
            auto made = std::make_unique<object_view_t>(std::move(config));
            // The raw pointer is noted before ownership goes to the caller. It lets the tests
            // reach the view later, and it must be an object_view_t for the cast in object_view().
            views.made->push_back(made.get());
            return std::unique_ptr<GLPlayerView>(std::move(made));
        };
        // Set before the tagging factory can run, since that factory copies this function into the
        // page's configuration. Scripts then end up in a list, in order, instead of a web view.
        evaluate = [this](WebToNativeViewController& page, const QString& script) {
            sent.push_back({&page, script});
        };
        tagging_factory = [this](DataStore& state, const QUrl& url) -> QObject* {
            // The address is noted before the check for pages, so a page that is refused still
            // leaves a trace of having been asked for.
            page_urls.push_back(url);
            if (!with_pages)
                return nullptr;
            Tagging::config_t config;
            config.bridge.queue = &queue;
            config.bridge.center = &center;
            config.bridge.log = [this](const QString& line) { page_log.push_back(line); };
            config.registry = registry.get();
            config.hot_keys = &hot_keys;
            config.evaluate = evaluate;
            // No address: the bridge loads nothing here; the tests report the loads themselves.
            return tagging = new Tagging(state, std::nullopt, std::move(config));
        };
        playlists_factory = [this](DataStore& state, const QUrl& url) -> QObject* {
            page_urls.push_back(url);
            if (!with_pages)
                return nullptr;
            WebToNativeViewController::config_t bridge;
            bridge.queue = &queue;
            bridge.center = &center;
            return playlists = new Playlists(state, std::nullopt, bridge);
        };
    }
    void TearDown() override {
        // The session is ended while the queue, the center and the registry it works with still
        // exist; then the store itself goes. A test that has already terminated its store is fine,
        // since a second termination does nothing.
        if (store)
            store->terminate_app();
        store.reset();
    }

    // The cast to a reference throws std::bad_cast if the current view came from another factory,
    // so a wrong set-up shows at once.
    object_view_t& object_view() { return dynamic_cast<object_view_t&>(view()); }
    Player* current() const { return qobject_cast<Player*>(store->player()); }
    std::vector<std::string> names(const std::vector<std::shared_ptr<DrawingButton>>& buttons) const {
        std::vector<std::string> list;
        for (const auto& button : buttons)
            list.push_back(button->name.toStdString());
        return list;
    }
    // Looks the tool up in a newly fetched list and returns null when it is not offered. The
    // callers use the result without a check, so a test has to set the view's calibration before
    // it asks for a tool such as "arrow".
    std::shared_ptr<DrawingButton> tool(const char* name) const {
        for (auto& button : player->drawing_buttons_menu()->drawing_buttons())
            if (button->name == name)
                return button;
        return nullptr;
    }
    std::vector<std::string> scripts_to(SessionPage* page) const {
        std::vector<std::string> list;
        // A page that was never made gives an empty list, just like a page that received nothing.
        for (const auto& entry : sent)
            if (page && entry.page == page->webview_controller())
                list.push_back(entry.script.toStdString());
        return list;
    }
    // Reports a finished load to the pages that exist, in place of a web view. A page that was not
    // made is skipped.
    void load_pages() {
        for (SessionPage* page : std::initializer_list<SessionPage*>{tagging, playlists})
            if (page)
                page->webViewDidLoadURL(std::nullopt);
    }
    // Before a case opens a session in a new state.
    void forget() {
        if (store)
            store->terminate_app();
        // The store goes first, and the records are emptied after it, so nothing it does while
        // ending shows up in the next session's lists. The settings and the site's tokens are left
        // alone, which lets a test see what one session stored for the next.
        store.reset();
        player = nullptr;
        tagging = nullptr;
        playlists = nullptr;
        fetches.clear();
        sites->lookups.clear();
        sites->subscriptions.clear();
        out.str("");
        sent.clear();
        page_urls.clear();
    }
    // The token is filed under the id of the first site, the one the sessions here run on.
    void set_token(const QString& token) { sites->tokens[site(0).value("id").toString()] = token; }
};

// Tool list

TEST_F(SessionToolsTest, TheToolsFollowTheViewsCalibrationInTableOrder) {
    open();
    show(0);
    const auto plain = player->drawing_buttons_menu()->drawing_buttons();
    EXPECT_EQ(names(plain), (std::vector<std::string>{"clear", "undo", "sketch"}));
    // The list is put together on each call, so the change shows on the next one, while the list
    // in "plain" keeps its three tools.
    view().calibrated = true;
    const auto calibrated = player->drawing_buttons_menu()->drawing_buttons();
    struct expected_t {
        const char* name;
        const char* style;
        char16_t code;
        std::vector<SubMenuItem> items;
    };
    const std::vector<expected_t> table = {
        {"clear", "solid", 0xF05E, {}},
        {"undo", "solid", 0xF2EA, {}},
        {"sketch", "solid", 0xF303, {SubMenuItem::PrimaryColor}},
        {"rectangle", "regular", 0xF0C8, {SubMenuItem::PrimaryColor}},
        {"circle", "regular", 0xF111, {SubMenuItem::PrimaryColor}},
        {"arrow", "solid", 0xF061, {SubMenuItem::PrimaryColor}},
        {"player_marker", "solid", 0xF21D, {SubMenuItem::PrimaryColor, SubMenuItem::SecondaryColor}},
    };
    // Fatal, because the loop below indexes both lists by the table's length and would run past
    // the end of a shorter one.
    ASSERT_EQ(calibrated.size(), table.size()) << "no player tracking: no line tools";
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(calibrated[i]->name, table[i].name);
        EXPECT_EQ(calibrated[i]->fa_style, table[i].style);
        EXPECT_EQ(calibrated[i]->fa_unicode, QString(QChar(table[i].code)));
        EXPECT_EQ(calibrated[i]->submenu_items, table[i].items);
        EXPECT_FALSE(calibrated[i]->is_active());
    }
    // Calibration is still set, yet the list falls back to three tools: a valid view is needed as
    // well.
    view().has_view = false;
    EXPECT_EQ(player->drawing_buttons_menu()->drawing_buttons().size(), 3u) << "without a valid view";
}

TEST_F(SessionToolsTest, ToolPressesSwitchTheViewsModesOneToolAtATime) {
    open();
    show(0);
    view().calibrated = true;
    auto sketch = tool("sketch");
    // The tool's mode goes to two places, the view's drag mode and the player's pan mode, and both
    // have to read 1.
    sketch->button_pressed();
    EXPECT_EQ(view().dragMode(), 1);
    EXPECT_EQ(player->pan_mode(), 1);
    EXPECT_TRUE(sketch->is_active());
    sketch->button_pressed();
    EXPECT_EQ(view().dragMode(), 0) << "pressing the active tool switches it off";
    EXPECT_FALSE(sketch->is_active());

    // A tap tool on, then a drag tool: the tap tool goes off.
    player->some_draw_button_pressed_for_tap_mode(4);
    EXPECT_EQ(object_view().property("tapMode").toInt(), 4);
    EXPECT_EQ(player->tap_mode(), 4);
    // The step from tap mode 4 to drag mode 1 must clear the tap mode. Otherwise a press on the
    // pitch would count for two tools at once.
    sketch->button_pressed();
    EXPECT_EQ(object_view().property("tapMode").toInt(), 0);
    EXPECT_EQ(view().dragMode(), 1);
    auto marker = tool("player_marker");
    marker->button_pressed();
    EXPECT_TRUE(marker->is_active());
    EXPECT_EQ(view().dragMode(), 0) << "and the other way round";
    // "sketch" was fetched before the other presses and still answers correctly, so a button works
    // out its state from the current modes and keeps no flag of its own.
    EXPECT_FALSE(sketch->is_active());

    // A press while a dialog is open closes it and selects the tool.
    player->set_is_camera_dialog_shown(true);
    // The marker, a tap tool, is active at this point. One press therefore does two things: it
    // closes the dialog and moves the selection to the arrow's drag mode 2.
    tool("arrow")->button_pressed();
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_EQ(view().dragMode(), 2);

    // Without a valid view the dialogs still close but the modes stay.
    view().has_view = false;
    player->set_is_camera_dialog_shown(true);
    // With a view, this press would change the drag mode from 2 to 1. Closing dialogs does not
    // depend on the view, so that half still happens.
    sketch->button_pressed();
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_EQ(view().dragMode(), 2);
}

TEST_F(SessionToolsTest, ColourItemsToggleThePickerAndOtherItemsCloseIt) {
    open();
    show(0);
    view().calibrated = true;
    auto* menu = player->drawing_buttons_menu();
    auto sketch = tool("sketch");
    sketch->submenu_item_pressed(SubMenuItem::PrimaryColor, false);
    EXPECT_TRUE(player->is_color_picker_dialog_shown());
    EXPECT_EQ(menu->active_drawing_button()->name, "sketch");
    EXPECT_EQ(menu->active_submenu_item(), SubMenuItem::PrimaryColor);
    // The same item of the same tool again, with the picker open, counts as a request to close it.
    sketch->submenu_item_pressed(SubMenuItem::PrimaryColor, false);
    EXPECT_FALSE(player->is_color_picker_dialog_shown()) << "pressed twice: closed again";
    // The picker is closed at this point, so another colour item opens it again.
    sketch->submenu_item_pressed(SubMenuItem::SecondaryColor, false);
    EXPECT_TRUE(player->is_color_picker_dialog_shown());
    // Goes through the menu with a newly fetched button rather than the one held above. The item
    // becomes the active one even though it only closes the picker.
    menu->submenu_item_pressed(tool("sketch"), SubMenuItem::Finish, false);
    EXPECT_FALSE(player->is_color_picker_dialog_shown()) << "finish closes the picker";
    EXPECT_EQ(menu->active_submenu_item(), SubMenuItem::Finish);
}

TEST_F(SessionToolsTest, AChosenColourIsStoredPerToolAndShowsInLaterSessions) {
    // Written before the session opens, so the menu meets it while reading its stored state.
    settings->set_value(DrawingButtonsMenu::settingsKey, "not a dictionary");
    open();
    show(0);
    view().calibrated = true;
    auto* menu = player->drawing_buttons_menu();
    EXPECT_TRUE(menu->state().isEmpty()) << "a stored value of another shape counts as none";
    auto arrow = tool("arrow");
    // Nothing is stored for the tool, so the defaults apply: red as the primary colour and white
    // as the secondary.
    EXPECT_EQ(menu->get_primary_color(*arrow), QColor(255, 0, 0));
    EXPECT_EQ(menu->get_secondary_color(*arrow), QColor(255, 255, 255));

    // The picker reports no tool, just a colour. The menu files it under the last pressed tool and
    // item, and with neither there is nowhere to put it.
    menu->color_picker_value_changed("#00ff00");
    EXPECT_TRUE(menu->state().isEmpty()) << "no colour item was pressed";
    // This press sets the target for the next value: the tool "arrow" and the key "primary_color".
    // "#12ab34" is stored as text and read back as the channels 0x12, 0xab and 0x34.
    arrow->submenu_item_pressed(SubMenuItem::PrimaryColor, false);
    menu->color_picker_value_changed("#12ab34");
    const QVariantMap stored = settings->value(DrawingButtonsMenu::settingsKey).toMap();
    EXPECT_EQ(stored.value("arrow").toMap().value("primary_color").toString(), "#12ab34");
    EXPECT_EQ(menu->get_primary_color(*arrow), QColor(0x12, 0xab, 0x34));
    EXPECT_EQ(menu->get_primary_color(*tool("sketch")), QColor(255, 0, 0)) << "other tools keep theirs";
    // Undo becomes the active item and is no colour, so white is dropped instead of overwriting
    // the arrow's green.
    menu->submenu_item_pressed(arrow, SubMenuItem::Undo, false);
    menu->color_picker_value_changed("#ffffff");
    EXPECT_EQ(menu->get_primary_color(*arrow), QColor(0x12, 0xab, 0x34)) << "undo is no colour item";

    // The next session's menu starts from the stored colours.
    forget();
    open();
    EXPECT_EQ(player->drawing_buttons_menu()->state().value("arrow").toMap().value("primary_color"),
              QVariant("#12ab34"));
}

// Page synchronisation

TEST_F(SessionToolsTest, TheSetUpTimerPushesViewUserTokenAndPlayheadThenStops) {
    // Set before the session opens so that the first push to a loaded page already finds it.
    set_token("tok-1234");
    open();
    const std::string session = "?session_id=" + std::string(korvane::test::six_views().id);
    EXPECT_EQ(page_urls,
              (std::vector<QUrl>{QUrl(QString::fromStdString("http://127.0.0.1:1/tagging" + session)),
                                 QUrl(QString::fromStdString("http://127.0.0.1:1/playlists" + session))}));
    store->setup_user(user, false);
    show(2);
    player->session_player()->seekTo(12, false);
    // Built from the position the session player reports, not from the 12 that was asked for, and
    // with three decimals as the page receives it.
    const std::string playhead =
        "window.Korvane.publicInterface.setPlayhead(" +
        QString::asprintf("%.3f", double(player->session_player()->position())).toStdString() + ");";
    // One tick of the set-up timer. The pages have not loaded, so view, user and token are held
    // back and the timer has to go on.
    queue.advance(200ms);
    EXPECT_EQ(scripts_to(tagging), std::vector<std::string>{playhead})
        << "pages not loaded miss all but the playhead, which their bridges refuse themselves";
    EXPECT_TRUE(player->timer_running());

    load_pages();
    sent.clear();
    queue.advance(200ms);
    const std::string view_id =
        "window.Korvane.publicInterface.setViewID(\"" + player->current_view_id().toStdString() + "\");";
    // User and token travel as one script with two calls, so a page gets both together or neither.
    const std::string user_and_token = "window.Korvane.publicInterface.setUserID(\"" +
                                       store->user_id().toStdString() +
                                       "\");"
                                       "window.Korvane.publicInterface.setBearerToken(\"tok-1234\");";
    // The order within a tick: the view first, then user and token, then the playhead.
    const std::vector<std::string> expected{view_id, user_and_token, playhead};
    EXPECT_EQ(scripts_to(tagging), expected);
    EXPECT_EQ(scripts_to(playlists), expected);
    EXPECT_TRUE(player->set_up_tagging_window());
    EXPECT_TRUE(player->set_up_playlists_window());
    EXPECT_TRUE(player->made_first_responder());
    // Both pages have now taken their set-up values, which is the condition for the timer to stop.
    EXPECT_FALSE(player->timer_running());
    EXPECT_TRUE(lines().contains("stop timer"));
    sent.clear();
    queue.advance(1s);
    // The later pushes arrive as notifications and then put their scripts on the queue, so the
    // posts are delivered first and the queue is run after them.
    deliver_posts();
    queue.run_due();
    // Without this check the loop below would also pass on an empty list and prove nothing.
    ASSERT_FALSE(scripts_to(tagging).empty());
    for (const auto& script : scripts_to(tagging))
        EXPECT_EQ(script, user_and_token)
            << "the timer stopped: only the state's tick still brings user and token";
    sent.clear();
    // A new token is announced by this notification. It brings user and token to the pages at
    // once, with no step of the clock.
    center.post(NotificationNames::bearerToken, nullptr, {});
    deliver_posts();
    queue.run_due();
    EXPECT_EQ(scripts_to(playlists), std::vector<std::string>{user_and_token});
}

TEST_F(SessionToolsTest, WithoutPagesOrWithOneClosedTheTimerKeepsRunning) {
    for (bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "playlists page closed" : "no pages");
        // Has to be set before open(), because the factories read it when the session asks for its
        // pages.
        with_pages = pages;
        forget();
        open();
        store->setup_user(user, false);
        show(0);
        // Only the tagging page reports a load. The playlists page exists in the second round but
        // stays unloaded, and that alone keeps the timer going.
        if (tagging)
            tagging->webViewDidLoadURL(std::nullopt);
        // Ten times the 200 ms after which the timer is seen to tick, so it had many chances to
        // stop.
        queue.advance(2s);
        EXPECT_TRUE(player->timer_running());
        EXPECT_FALSE(player->set_up_playlists_window());
        // No token was set in this test, so the user alone is enough for the tagging page to count
        // as set up.
        EXPECT_EQ(player->set_up_tagging_window(), pages);
        EXPECT_EQ(sent.empty(), !pages);
        store->terminate_app();
    }
}

TEST_F(SessionToolsTest, UserAloneWithoutTokenTheFallbackWithoutUserAndNothingWithNeither) {
    struct case_t {
        const char* name;
        QString user;
        QString fallback;
        std::vector<std::string> expected;
    };
    // A signed-in user wins over the fallback and is sent in lower case; the fallback goes out
    // exactly as stored. In the last case the id is it's\" and the script holds it's\\\": the
    // backslash and the double quote each get a backslash, the apostrophe none, so the text cannot
    // end its literal early.
    const std::vector<case_t> cases = {
        {"user, no token",
         user,
         "0A1B2C3D-0000-4000-8000-00000000000E",
         {"window.Korvane.publicInterface.setUserID(\"9e0c1d2b-0000-4000-8000-0000000000aa\");"}},
        {"fallback",
         "",
         "0A1B2C3D-0000-4000-8000-00000000000E",
         {"window.Korvane.publicInterface.setUserID(\"0A1B2C3D-0000-4000-8000-00000000000E\");"}},
        {"neither", "", "", {}},
        {"a quote stays in its literal",
         "",
         "it's\\\"",
         {"window.Korvane.publicInterface.setUserID(\"it's\\\\\\\"\");"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        forget();
        // Written in each case, the empty ones included, because the settings outlive forget() and
        // would carry over the previous case's fallback.
        settings->set_value(Player::fallbackUserIdKey, test.fallback);
        open();
        if (!test.user.isEmpty())
            store->setup_user(test.user, false);
        show(0);
        load_pages();
        // Drops whatever opening and loading produced, so the expected list holds the scripts of
        // the one call below.
        sent.clear();
        player->update_user_and_token_in_webviews();
        EXPECT_TRUE(sent.empty()) << "posted, not evaluated at once";
        queue.run_due();
        EXPECT_EQ(scripts_to(tagging), test.expected);
        // A page counts as set up once something was sent to it. With neither user nor fallback it
        // stays open for a later attempt.
        EXPECT_EQ(player->set_up_tagging_window(), !test.expected.empty());
        store->terminate_app();
    }
}

TEST_F(SessionToolsTest, ViewChangesAndTimingUpdatesReachTheTaggingPageOnlyWhileLoaded) {
    open();
    show(0);
    // Runs what opening has queued. The clock is not advanced in this test, so the set-up timer
    // does not add scripts of its own.
    queue.run_due();
    sent.clear();
    show(1);
    // A playhead that comes from a timing update waits for the tagging page as well, unlike the
    // direct call further down.
    player->session_player()->seekTo(30, false);
    queue.run_due();
    EXPECT_TRUE(sent.empty()) << "the tagging page has not loaded";

    tagging->webViewDidLoadURL(std::nullopt);
    show(3);
    queue.run_due();
    EXPECT_EQ(scripts_to(tagging),
              std::vector<std::string>{"window.Korvane.publicInterface.setViewID(\"" +
                                       player->current_view_id().toStdString() + "\");"});
    sent.clear();
    // Unlike the view id, this reaches the playlists page too, although that page has not reported
    // a load.
    player->session_player()->seekTo(40, false);
    queue.run_due();
    EXPECT_EQ(scripts_to(tagging),
              std::vector<std::string>{"window.Korvane.publicInterface.setPlayhead(40.000);"});
    EXPECT_EQ(scripts_to(playlists).size(), 1u) << "the playhead goes to every page with a bridge";
    // The playhead alone needs no loaded page model: the bridge itself refuses then.
    sent.clear();
    // 12.3456 is rounded to three decimals, giving 12.346.
    player->update_playhead_in_webviews(12.3456f);
    queue.run_due();
    EXPECT_EQ(scripts_to(playlists),
              std::vector<std::string>{"window.Korvane.publicInterface.setPlayhead(12.346);"});

    // Scripts keep their order, and none is sent once the session is over.
    sent.clear();
    // Three calls before the queue runs. They must arrive as three scripts in the order of the
    // calls; merging or reordering them could leave the page on an older playhead.
    player->update_playhead_in_webviews(1.0f);
    player->update_playhead_in_webviews(2.0f);
    player->update_view_id_in_webviews();
    queue.run_due();
    ASSERT_EQ(scripts_to(tagging).size(), 3u);
    EXPECT_EQ(scripts_to(tagging)[0], "window.Korvane.publicInterface.setPlayhead(1.000);");
    EXPECT_EQ(scripts_to(tagging)[1], "window.Korvane.publicInterface.setPlayhead(2.000);");
    sent.clear();
    // The script is still on the queue when the player is destroyed, so the check for a living
    // session has to happen when the queued work runs, not when it is posted.
    player->update_playhead_in_webviews(3.0f);
    player->destroy();
    queue.run_due();
    EXPECT_TRUE(sent.empty());
}

TEST_F(SessionToolsTest, ASessionThatDoesNotOpenKeepsNoPages) {
    // The pages are asked for before the player turns out to be impossible, so two addresses are
    // noted. The store then has to let go of both pages, or they would remain without a session.
    player_factory = [](DataStore&, const Recording&, float) -> PlayerModel* {
        throw std::runtime_error("no view");
    };
    enter_one_site(site_url);
    const auto manifest = korvane::test::six_views();
    store->load_recording_from_dashboard({{"recordingId", QString::fromStdString(std::string(manifest.id))}});
    ASSERT_EQ(fetches.size(), 1u);
    fetches[0]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
    queue.run_due();
    EXPECT_EQ(page_urls.size(), 2u) << "made with the session";
    EXPECT_FALSE(store->tagging());
    EXPECT_FALSE(store->playlists());
}

// Tag shortcuts

TEST(TagShortcutDeclarations, ModifierWordsAndALowerCaseLetter) {
    using namespace KeyboardShortcuts;
    struct case_t {
        const char* declaration;
        std::optional<Shortcut> expected;
    };
    // The text is split at underscores and empty parts are skipped, so "__ctrl__e_" is control and
    // e. The last part must be one lower-case letter: "A", "1" and "f1" fail, as does "ctrl_",
    // which has no letter. "hyper" counts as control, while "caps" and "fcn" are accepted but add
    // no modifier. A letter with no underscore at all, "a", is no declaration.
    const std::vector<case_t> cases = {
        {"ctrl_shift_a", Shortcut(Key::a, {ModifierFlags::control | ModifierFlags::shift})},
        {"hyper_b", Shortcut(Key::b, {ModifierFlags::control})},
        {"option_cmd_z", Shortcut(Key::z, {ModifierFlags::option | ModifierFlags::command})},
        {"caps_c", Shortcut(Key::c, {})},
        {"fcn_d", Shortcut(Key::d, {})},
        {"__ctrl__e_", Shortcut(Key::e, {ModifierFlags::control})},
        {"ctrl_A", std::nullopt},
        {"ctrl_1", std::nullopt},
        {"a", std::nullopt},
        {"ctrl_", std::nullopt},
        {"", std::nullopt},
        {"ctrl_f1", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.declaration);
        EXPECT_EQ(TagShortcuts::parse(test.declaration), test.expected);
    }
    // The way back to text: the letter is put in lower case and the modifiers come before it,
    // joined by underscores. With no modifiers the leading underscore stays, giving "_a".
    EXPECT_EQ(TagShortcuts::text("A", {"ctrl", "shift"}), "ctrl_shift_a");
    EXPECT_EQ(TagShortcuts::text("A", {}), "_a");
}

TEST_F(SessionToolsTest, TheTaggingPagesShortcutsBecomeHotKeysWhosePressesReachThePage) {
    const hot_key_t ctrl_shift_a{XKB_KEY_a, hot_key_t::control | hot_key_t::shift};
    const hot_key_t ctrl_shift_b{XKB_KEY_b, hot_key_t::control | hot_key_t::shift};
    const hot_key_t plain_c{XKB_KEY_c, 0};
    // Held by another program, as far as the backend is concerned, so that registering it fails.
    // Control-X fails for a different reason: it is in the list of the system's shortcuts.
    backend->held_elsewhere.push_back(ctrl_shift_b);
    open();
    // Taken from the page's table of operations, the way a message from the page would reach it,
    // not by calling the method directly.
    auto operation = tagging->pageOperations().at("registerShortcuts");
    // Six entries, two hot keys: ctrl_shift_a and the plain c of "caps_c" are kept. ctrl_shift_b
    // is taken, ctrl_1 does not parse, the second ctrl_shift_a is a duplicate and ctrl_x is the
    // system's. One bad entry does not stop those after it.
    operation(QVariantMap{{"shortcuts", QVariantList{"ctrl_shift_a", "ctrl_shift_b", "caps_c", "ctrl_1",
                                                     "ctrl_shift_a", "ctrl_x"}}});
    EXPECT_EQ(tagging->registered().size(), 2u) << "taken, the system's, digit and duplicate skipped";
    EXPECT_EQ(backend->holders(ctrl_shift_a), 1u);
    EXPECT_EQ(backend->holders(plain_c), 1u);
    EXPECT_EQ(backend->holders(ctrl_shift_b), 0u);
    EXPECT_TRUE(page_log.contains("the tag shortcut ctrl_x is the system's"));
    EXPECT_TRUE(page_log.contains("the tag shortcut ctrl_shift_b is taken"))
        << page_log.join('\n').toStdString();

    backend->type(ctrl_shift_a);
    // Declared as "caps_c" but reported as "_c": the text sent to the page is formed from the
    // letter and its modifiers, not copied from the declaration.
    backend->type(plain_c);
    EXPECT_EQ(scripts_to(tagging),
              (std::vector<std::string>{"window.Korvane.publicInterface.sendShortcut(\"ctrl_shift_a\")",
                                        "window.Korvane.publicInterface.sendShortcut(\"_c\")"}));

    // A new list replaces the old; anything but a list of texts changes nothing.
    tagging->register_shortcuts(QVariantMap{{"shortcuts", QVariantList{"option_d"}}});
    EXPECT_EQ(backend->holders(ctrl_shift_a), 0u);
    EXPECT_EQ(backend->holders(plain_c), 0u);
    EXPECT_EQ(backend->holders(hot_key_t{XKB_KEY_d, hot_key_t::mod1}), 1u);
    // A plain text is no list, and a list with the number 3 in it is refused as a whole, even
    // though "ctrl_e" would be valid. Both leave option_d registered.
    tagging->register_shortcuts(QVariantMap{{"shortcuts", "ctrl_e"}});
    tagging->register_shortcuts(QVariantMap{{"shortcuts", QVariantList{"ctrl_e", 3}}});
    EXPECT_EQ(tagging->registered().size(), 1u);
    // Closing the recording gives every key back.
    store->close_recording();
    EXPECT_TRUE(backend->grabbed.empty());
    EXPECT_TRUE(tagging->registered().empty());
}

// Load states and the debouncer

TEST_F(SessionToolsTest, APagesFailedLoadLeavesItLoadingUntilALaterLoadFinishes) {
    open();
    // Both pages are put through the same steps, so the state handling is shown to be the same for
    // each; the class name tells them apart in a failure.
    for (SessionPage* page : std::initializer_list<SessionPage*>{tagging, playlists}) {
        SCOPED_TRACE(page->metaObject()->className());
        EXPECT_TRUE(page->is_loading());
        EXPECT_FALSE(page->is_loaded());
        page->webViewUpdateProgress(0.5f);
        EXPECT_EQ(page->load_progress(), 0.5f);
        // A failure does not count as the end of loading, so the page keeps showing its loading
        // state and a later success can still complete it.
        page->webViewLoadingURLFailed(std::nullopt);
        EXPECT_TRUE(page->is_loading());
        EXPECT_FALSE(page->is_loaded());
        page->webViewDidLoadURL(std::nullopt);
        EXPECT_FALSE(page->is_loading());
        EXPECT_TRUE(page->is_loaded());
        // Closing returns the page to where it began, progress included, so reopening does not
        // start with an old "loaded" state.
        page->close();
        EXPECT_TRUE(page->is_loading());
        EXPECT_FALSE(page->is_loaded());
        EXPECT_EQ(page->load_progress(), 0.0f);
    }
}

TEST(DebouncerTest, OnlyTheLastOfQuickRunsRunsItsDelayAfterIt) {
    platform::manual_main_queue_t queue;
    Debouncer debouncer(queue, 500ms);
    std::vector<std::pair<int, long>> ran;
    const auto start = queue.now();
    for (int i = 1; i <= 3; ++i) {
        // The loop's counter is copied, since the function runs long after the loop has moved on.
        // The rest is held by reference, which works because the queue is advanced before the test
        // ends.
        debouncer.run([&, i] {
            ran.emplace_back(
                i, long(std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - start).count()));
        });
        // The runs come at 0, 100 and 200 ms, each well inside the 500 ms delay of the one before,
        // so each replaces its predecessor.
        queue.advance(100ms);
    }
    queue.advance(1s);
    // The third run was asked for at 200 ms and waits its full 500 ms, so it runs at 700 ms.
    // Counting from the first run would give 500 instead.
    EXPECT_EQ(ran, (std::vector<std::pair<int, long>>{{3, 700}}));
}

} // namespace
