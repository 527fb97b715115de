// The session's tagging and playlists pages with the real web engine: the test site server's
// session page at "/tagging" and "/playlists" beside a session model on the manual clock, which
// pushes the user, the token, the view and the playhead into both; the tagging page's declared
// shortcuts as hot keys over a fake backend whose presses the page shows; a page's script error
// logged with the token masked.

#include "../player_fixture.hpp"
#include "web_fixture.hpp"

#include "app/Classes/Playlists.hpp"
#include "app/Classes/Tagging.hpp"

#include "desktop/Application/KeyboardShortcuts/fake_hot_key_backend.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

using namespace std::chrono_literals;
using platform::hot_key_t;
using web_test::eventually_with_events;
using web_test::page_value;

// A session under test drives two live web pages that share one window and one manual clock.
// Opening the session builds the pages through the two factories set here, which also leave their
// addresses in tagging and playlists. The tests then turn the clock and ask each page's own script
// what it was told.
class SessionPagesTest : public korvane::test::PlayerFixture {
protected:
    std::unique_ptr<QQuickWindow> window;
    // This must stand before hot_keys, whose initializer copies the pointer. The test keeps its
    // own share so that it can type keys and look at what is grabbed.
    std::shared_ptr<korvane::test::fake_hot_key_backend_t> backend =
        std::make_shared<korvane::test::fake_hot_key_backend_t>();
    KeyboardShortcuts::CarbonKeyboardShortcuts hot_keys{{backend, {}}};
    std::unique_ptr<KeyboardShortcuts::Registry> registry;
    // Both pointers stay null until a factory runs, so a test has to open the session before it
    // uses them.
    Tagging* tagging = nullptr;
    Playlists* playlists = nullptr;
    QStringList page_log;
    const QString token = "tok-56789";
    const QString user = "0B7F3C8E-6A0D-4C1E-9A57-3F1D2A4B5C6D";

    void SetUp() override {
        window = std::make_unique<QQuickWindow>();
        VulkanGraphics::shared()->adopt(*window);
        window->resize(640, 360);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto& site = web_test::pages_server();
        site_url = web_test::site_address(site);
        // The registry receives the addresses of hot_keys and center, so both have to outlive it.
        registry = std::make_unique<KeyboardShortcuts::Registry>(
            KeyboardShortcuts::Registry::config_t{&hot_keys, settings, &center});
        tagging_factory = [this](DataStore& state, const QUrl& url) -> QObject* {
            Tagging::config_t config;
            config.bridge.center = &center;
            config.bridge.log = [this](const QString& line) { page_log.push_back(line); };
            config.registry = registry.get();
            config.hot_keys = &hot_keys;
            return tagging = new Tagging(state, url, std::move(config));
        };
        playlists_factory = [this](DataStore& state, const QUrl& url) -> QObject* {
            WebToNativeViewController::config_t bridge;
            bridge.center = &center;
            return playlists = new Playlists(state, url, bridge);
        };
    }
    void TearDown() override {
        // TearDown also runs when SetUp stops at its assertion, so the store may be empty here.
        if (store)
            store->terminate_app();
        // The store goes first, while the window that holds the pages' views still exists.
        store.reset();
        window.reset();
    }
    // Each page in its half of the window.
    void place(SessionPage& page, int column) {
        QQuickItem* view = page.webview_controller()->webView();
        view->setParentItem(window->contentItem());
        // Column 0 starts at x 0 and column 1 at x 320, so the two views fill the 640 wide window
        // without covering each other.
        view->setPosition(QPointF(column * 320, 0));
        view->setSize(QSizeF(320, 360));
    }
    std::string value(SessionPage& page, const char* expression) {
        return page_value(*page.webview_controller(), QString::fromLatin1(expression));
    }
    // Turns the manual clock until the page shows the value.
    bool shows(SessionPage& page, const char* expression, const std::string& expected) {
        // The clock moves before each question, because work waiting on the manual queue does not
        // come due by itself. Each round asks the page again and does not reuse an earlier answer.
        return eventually_with_events([&] {
            queue.advance(200ms);
            return value(page, expression) == expected;
        });
    }
    // page_value gives JSON text, so a string comes back with its quotes. Nothing is escaped here,
    // which suits ids and numbers but not text with quotes or backslashes.
    static std::string quoted(const QString& text) { return "\"" + text.toStdString() + "\""; }
};

TEST_F(SessionPagesTest, BothPagesShowTheUserTokenViewAndPlayheadTheSessionSent) {
    sites->tokens[site(0).value("id").toString()] = token;
    open();
    ASSERT_TRUE(tagging && playlists);
    EXPECT_EQ(tagging->url().toStdString(),
              site_url.toStdString() + "/tagging?session_id=" + std::string(korvane::test::six_views().id) +
                  "&is_app=1&is_desktop=1");
    store->setup_user(user, false);
    show(2);
    place(*tagging, 0);
    place(*playlists, 1);
    ASSERT_TRUE(eventually_with_events([&] { return tagging->is_loaded() && playlists->is_loaded(); }));
    EXPECT_EQ(tagging->load_progress(), 1.0f);
    EXPECT_FALSE(tagging->is_loading());

    // The list's type is spelled out because Tagging* and Playlists* differ and would not deduce
    // to one element type.
    for (SessionPage* page : std::initializer_list<SessionPage*>{tagging, playlists}) {
        SCOPED_TRACE(page->url().toStdString());
        // The expected value is the store's own id, so the page is held to the form the store
        // uses, whatever was passed to setup_user.
        EXPECT_TRUE(shows(*page, "page.user", quoted(store->user_id())));
        // The page shows the last four characters of the token: "tok-56789" gives "6789".
        EXPECT_TRUE(shows(*page, "page.token", "\"6789\""));
        EXPECT_TRUE(shows(*page, "page.view", quoted(player->current_view_id())));
    }
    EXPECT_TRUE(eventually_with_events([&] {
        queue.advance(200ms);
        return !player->timer_running();
    })) << "both pages set up: the timer stops";

    // Timing updates move the tagging page's playhead; a view switch shows the new view.
    player->session_player()->seekTo(12.3456f, false);
    // The position is read back from the player after the seek. A position of 12.3456 becomes
    // "12.346", and the page holds it as a string, hence the quotes.
    const QString position = QString::asprintf("%.3f", double(player->session_player()->position()));
    EXPECT_TRUE(shows(*tagging, "page.playhead", quoted(position)));
    show(4);
    EXPECT_TRUE(shows(*tagging, "page.view", quoted(player->current_view_id())));
}

TEST_F(SessionPagesTest, TheTaggingPagesShortcutsReachItAndItsScriptErrorsAreLoggedMasked) {
    open();
    place(*tagging, 0);
    // The keys can be typed only after the page's script has declared its shortcuts, so the test
    // waits for two of them.
    ASSERT_TRUE(eventually_with_events([&] { return tagging->registered().size() == 2; }))
        << "ctrl_9 is no letter";
    // The inner quotes matter: the page holds the string "null", while a null value would come
    // back without quotes.
    EXPECT_TRUE(eventually_with_events([&] { return value(*tagging, "page.registered") == "\"null\""; }));
    backend->type(hot_key_t{XKB_KEY_a, hot_key_t::control | hot_key_t::shift});
    EXPECT_TRUE(
        eventually_with_events([&] { return value(*tagging, "page.shortcut") == "\"ctrl_shift_a\""; }));

    std::vector<QString> lines;
    // The callback comes later and writes into lines by reference, so the test waits for a line
    // before it goes on. The token occurs in the script and in the page's error, and both places
    // must read "***".
    SessionPage::evaluate(
        *tagging->webview_controller(), "window.Korvane.publicInterface.explode('" + token + "');",
        [&](const QString& line) { lines.push_back(line); }, token);
    ASSERT_TRUE(eventually_with_events([&] { return !lines.empty(); }));
    EXPECT_EQ(lines[0].toStdString(),
              "error evaluating js 'window.Korvane.publicInterface.explode('***');' in "
              "tagging view: Error: the page refused ***");

    // Closing the recording closes the page and gives its keys back.
    store->close_recording();
    EXPECT_TRUE(backend->grabbed.empty());
    // The pointer is still used after the close, so closing unloads the page while its object
    // lives on.
    EXPECT_FALSE(tagging->is_loaded());
}

} // namespace
