// The web-page bridge with the real engine: the page's requests by clicks on the real window,
// the confirmation alert, refused navigations, frames and other origins, and the pure parts.

#include "web_fixture.hpp"

#include "app/Classes/InteropMessage.hpp"

#include "platform/dispatch/main_queue.hpp"

#include <QColor>
#include <QQuickItem>

#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using web_test::eventually_with_events;
using web_test::recording_delegate_t;

// Exercises the bridge between a web page and the native application on two levels. The plain
// TESTs call its address, text, parsing and crash-counting code without a window, while the Bridge
// cases load pages in a real window, click their elements and read the page's state back as JSON
// text. A clicked request travels from the page's script through the bridge to the notification
// center, where the fixture's observer stores it in posted, and the answer returns to the page's
// results list. Observers are therefore registered before the click whose notification is checked,
// and waits run the event loop because both directions are asynchronous.
class Bridge : public web_test::window_test {
protected:
    // Every notification the bridge posted, by name.
    std::vector<platform::notification_t> posted;
    // Serves as the receiver for the notification registrations and as the context of the
    // visibility connection, which Qt drops when this object is destroyed.
    QObject observer;
    // Listens to more than the methods the bridge forwards. The four extra names belong to
    // requests that must not turn into notifications, so if one were forwarded it would appear in
    // posted instead of going unnoticed.
    void observe_requests() {
        for (const QString& name :
             InteropMessage::notificationMethods() +
                 QStringList{QStringLiteral("closeAllWindows"), QStringLiteral("consoleLog"),
                             QStringLiteral("forceRedraw"), QStringLiteral("showConfirmationDialog")})
            center.add_observer(name, nullptr, &observer,
                                [this](const platform::notification_t& n) { posted.push_back(n); });
    }
    // Polls the page until its results list holds an entry with this label, then returns the
    // outcome as JSON text, so the string YES comes back with its quotes. Until then the lookup
    // falls back to an empty object, whose missing outcome reads as an empty text. The first entry
    // with the label wins, so a label used twice needs the list emptied in between. After 10 s it
    // returns "no result", which equals none of the expected outcomes.
    std::string result_of(WebToNativeViewController& bridge, const QString& label) {
        const QString find =
            QStringLiteral("(page.results.find((r) => r.label === '%1') || {}).outcome").arg(label);
        if (!eventually_with_events([&] { return evaluate(bridge, find) != ""; }, 10s))
            return "no result";
        return evaluate(bridge, find);
    }
};

// No page is loaded here: setUrl only stores the address with the two items appended, which is why
// hasLoaded stays false, and close forgets the address again.
TEST(BridgeAddress, AppQueryItemsFollowTheAddressesOwnQuery) {
    struct case_t {
        const char* given;
        // Total number of setUrl calls. With 2, the loop runs once and feeds the stored address
        // back in.
        int times;
        const char* expected;
    };
    // An address without a query gets its items after "?", one that has a query gets them after
    // "&". The third case shows that items already present are not recognised: setting /x and then
    // its own result leaves both items in the address twice.
    const std::vector<case_t> cases = {
        {"http://127.0.0.1:8080/login", 1, "http://127.0.0.1:8080/login?is_app=1&is_desktop=1"},
        {"http://127.0.0.1:8080/login?base_url=http://127.0.0.1:8080/", 1,
         "http://127.0.0.1:8080/login?base_url=http://127.0.0.1:8080/&is_app=1&is_desktop=1"},
        {"http://127.0.0.1:8080/x", 2, "http://127.0.0.1:8080/x?is_app=1&is_desktop=1&is_app=1&is_desktop=1"},
    };
    platform::manual_main_queue_t queue;
    for (const auto& c : cases) {
        WebToNativeViewController::config_t config;
        config.queue = &queue;
        WebToNativeViewController bridge(nullptr, config);
        bridge.setUrl(QUrl(QString::fromLatin1(c.given)));
        for (int i = 1; i < c.times; ++i)
            bridge.setUrl(*bridge.URL());
        ASSERT_TRUE(bridge.URL());
        EXPECT_EQ(bridge.URL()->toString().toStdString(), c.expected) << c.given;
        EXPECT_FALSE(bridge.hasLoaded());
        bridge.close();
        EXPECT_FALSE(bridge.hasUrl());
    }
}

TEST(BridgeTexts, MarkupIsStrippedAndScriptArgumentsAreStringLiterals) {
    EXPECT_EQ(
        WebToNativeViewController::stringByStrippingHTML(QStringLiteral("Delete <b>the</b> clip<br/>?")),
        QStringLiteral("Delete the clip?"));
    // A tag runs from the first "<" to the next ">", whatever lies between. Here "<<b>" goes as
    // one tag and the second ">" stays as text.
    EXPECT_EQ(WebToNativeViewController::stringByStrippingHTML(QStringLiteral("a <<b>>c")),
              QStringLiteral("a >c"));
    // The double quote, the backslash and the newline are escaped, while the apostrophe and the
    // closing script tag pass through unchanged. The surrounding quotes are part of the result, so
    // it can stand directly as an argument in a script.
    EXPECT_EQ(WebToNativeViewController::jsonStringLiteral(QStringLiteral("ab'c\"d\\\n</script>")),
              QStringLiteral("\"ab'c\\\"d\\\\\\n</script>\""));
}

// Parsing yields an empty optional for anything it refuses, broken JSON and empty text included.
// Leaving args out is accepted, but args that are present must be an object, so null is refused
// like an array.
TEST(InteropMessages, OnlyObjectsWithATextMethodAndObjectArgsAreRequests) {
    struct case_t {
        const char* body;
        bool valid;
        const char* method;
        bool has_args;
    };
    const std::vector<case_t> cases = {
        {R"({"method": "playTag", "args": {"seconds": 1}})", true, "playTag", true},
        {R"({"method": "forceRedraw"})", true, "forceRedraw", false},
        {R"({"method": "playTag", "args": [1]})", false, "", false},
        {R"({"method": "playTag", "args": null})", false, "", false},
        {R"({"method": 3})", false, "", false},
        {R"({"args": {}})", false, "", false},
        {R"(["playTag"])", false, "", false},
        {R"("playTag")", false, "", false},
        {R"({"method": )", false, "", false},
        {"", false, "", false},
    };
    for (const auto& c : cases) {
        const auto message = InteropMessage::parse(QString::fromUtf8(c.body));
        ASSERT_EQ(message.has_value(), c.valid) << c.body;
        if (!message)
            continue;
        EXPECT_EQ(message->method.toStdString(), c.method);
        EXPECT_EQ(message->args.has_value(), c.has_args);
    }
}

// The ends come at 0, 10 and 20 s on the manual clock and are tolerated. The fourth, at 30 s,
// finds three within the last minute and is reported as a failed load. At 61 s the one from 0 s
// has expired, leaving those at 10 and 20 s. The refused end at 30 s must not take a place, or 10,
// 20 and 30 s would still fill the limit.
TEST(BridgeCrashes, ARenderProcessThatEndsMoreThanThreeTimesAMinuteIsAFailedLoad) {
    platform::manual_main_queue_t queue;
    recording_delegate_t delegate;
    WebToNativeViewController::config_t config;
    config.queue = &queue;
    config.log = [](const QString&) {};
    WebToNativeViewController bridge(&delegate, config);
    // Stores the address without loading it, so that the failure report has a URL to carry.
    bridge.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/login")));
    for (int i = 0; i < 3; ++i) {
        bridge.onRenderProcessTerminated(2, 11);
        queue.advance(10s);
    }
    EXPECT_TRUE(delegate.failed.empty());
    bridge.onRenderProcessTerminated(2, 11);
    ASSERT_EQ(delegate.failed.size(), 1u);
    EXPECT_EQ(delegate.failed.front(), bridge.URL());
    // A minute after the first, one reload is allowed again.
    queue.advance(31s);
    bridge.onRenderProcessTerminated(2, 11);
    EXPECT_EQ(delegate.failed.size(), 1u);
}

// Two forms of the address are in play: URL() and the navigation log carry the added query items,
// while the delegate is told the address exactly as the caller gave it.
TEST_F(Bridge, LoadReportsTheAskedUrlAndProgressAndThePageSeesItsQuery) {
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    auto& site = web_test::pages_server();
    const QUrl asked(web_test::site_address(site) + QStringLiteral("/login"));
    bridge.loadMyUrl(asked);
    EXPECT_EQ(bridge.URL()->toString(), asked.toString() + QStringLiteral("?is_app=1&is_desktop=1"));
    ASSERT_TRUE(eventually_with_events([&] { return bridge.hasLoaded(); }));
    ASSERT_EQ(delegate.loaded.size(), 1u);
    EXPECT_EQ(delegate.loaded.front(), std::optional<QUrl>(asked));
    ASSERT_FALSE(delegate.progress.empty());
    // The last value must be exactly 1.0, since a delegate may compare against it to recognise the
    // end of a load.
    EXPECT_EQ(delegate.progress.back(), 1.0f);
    EXPECT_TRUE(logged(QStringLiteral("started navigation for url: ") + bridge.URL()->toString()));
    EXPECT_TRUE(logged(QStringLiteral("finished navigation for url: ")));
    EXPECT_EQ(evaluate(bridge, QStringLiteral("[page.query.is_app, page.query.is_desktop]")), R"(["1","1"])");
    // Loaded once: no second load.
    bridge.reloadIfNecessary();
    EXPECT_EQ(delegate.loaded.size(), 1u);
}

TEST_F(Bridge, ClickedRequestsReachTheNativeSideOnlyFromTheAllowList) {
    observe_requests();
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    load_page(bridge);
    int visibility_changes = 0;
    // Connected after the page has loaded, so changes of visibility during loading are not
    // counted.
    QObject::connect(bridge.webView(), &QQuickItem::visibleChanged, &observer, [&] { ++visibility_changes; });

    struct case_t {
        const char* button;
        const char* notification; // none: nothing posted
    };
    const std::vector<case_t> cases = {
        {"set_user", "setUser"},
        {"load_recording", "loadRecording"},
        {"open_livestream", "openLivestreamWindow"},
        {"open_preview", "openCameraPreviewWindow"},
        {"open_url", "openUrlInDefaultBrowser"},
        {"play_tag", "playTag"},
        {"console_log", nullptr},
        {"force_redraw", nullptr},
        {"malformed", nullptr},
        {"args_not_object", nullptr},
        {"unknown", nullptr},
    };
    for (const auto& c : cases) {
        posted.clear();
        click_element(bridge, QString::fromLatin1(c.button));
        // The outcome is the text null for the ignored requests as well as the accepted ones, so
        // it proves only that the page got an answer. What the native side did shows in posted.
        EXPECT_EQ(result_of(bridge, QString::fromLatin1(c.button)), "\"null\"") << c.button;
        // Gives a late or duplicate notification time to arrive before posted is checked for none
        // or exactly one.
        korvane::test::run_events_for(50ms);
        if (!c.notification) {
            // The streamed part is evaluated only when the expectation fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(posted.empty()) << c.button << " posted " << posted.front().name.toStdString();
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << c.button;
        EXPECT_EQ(posted.front().name.toStdString(), c.notification);
        // The notification names the view the request came from, which lets an observer tell
        // several pages apart.
        EXPECT_EQ(posted.front().user_info.value("webView").value<QObject*>(), bridge.webView());
    }
    // What the pages' requests carry, as the observers read it.
    posted.clear();
    // Waits on posted and not on result_of, because the results list still holds the play_tag
    // entry from the loop above and would satisfy that at once.
    click_element(bridge, QStringLiteral("play_tag"));
    ASSERT_TRUE(eventually_with_events([&] { return !posted.empty(); }));
    // The request's args sit in the same map as the webView entry, and the fraction survives the
    // way from script to native.
    EXPECT_EQ(posted.front().user_info.value("seconds").toDouble(), 12.5);

    EXPECT_TRUE(logged(QStringLiteral("console.log: hello  from the page")));
    // The unknown button asks for closeAllWindows, one of the extra names observed, so the empty
    // posted in the loop covers this method too.
    EXPECT_TRUE(logged(QStringLiteral("ignoring unknown interop method closeAllWindows")));
    EXPECT_TRUE(logged(QStringLiteral("ignoring a malformed interop message")));
    EXPECT_EQ(visibility_changes, 2) << "the redraw hides the view and shows it again";
    EXPECT_TRUE(bridge.webView()->isVisible());
}

TEST_F(Bridge, TheAlertConfirmsOnlyByItsFirstButton) {
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    load_page(bridge);

    click_element(bridge, QStringLiteral("confirm"));
    ASSERT_TRUE(eventually_with_events([&] { return bridge.alert() != nullptr; }));
    QQuickItem* alert = bridge.alert();
    // Looks an item up by its object name below the current alert. It captures the pointer by
    // reference and so follows a later assignment to alert.
    auto text_of = [&](const char* name) {
        return alert->findChild<QQuickItem*>(QString::fromLatin1(name))
            ->property("text")
            .toString()
            .toStdString();
    };
    EXPECT_EQ(text_of("alert_message"), "Are you sure?");
    EXPECT_EQ(text_of("alert_informative"), "Delete the clip?");
    auto* first = alert->findChild<QQuickItem*>(QStringLiteral("alert_first_button"));
    ASSERT_NE(first, nullptr);
    // The confirm request shows its first button in the destructive colour; the plain one further
    // down must not.
    EXPECT_EQ(first->property("color").value<QColor>(), WebToNativeViewController::destructiveColor);
    EXPECT_EQ(first->childItems().front()->property("text").toString().toStdString(), "Delete");
    click_item(first);
    EXPECT_EQ(result_of(bridge, QStringLiteral("confirm")), "\"YES\"");
    // The alert has to be gone before the next request, otherwise the following wait for a
    // non-null alert would be met by the old one.
    EXPECT_TRUE(eventually_with_events([&] { return bridge.alert() == nullptr; }));

    click_element(bridge, QStringLiteral("confirm_plain"));
    ASSERT_TRUE(eventually_with_events([&] { return bridge.alert() != nullptr; }));
    // The items of the first alert belong to an alert that is closed, so the alert and its buttons
    // are looked up afresh.
    alert = bridge.alert();
    first = alert->findChild<QQuickItem*>(QStringLiteral("alert_first_button"));
    auto* second = alert->findChild<QQuickItem*>(QStringLiteral("alert_second_button"));
    EXPECT_EQ(first->childItems().front()->property("text").toString().toStdString(), "Yes");
    EXPECT_EQ(second->childItems().front()->property("text").toString().toStdString(), "Cancel");
    EXPECT_NE(first->property("color").value<QColor>(), WebToNativeViewController::destructiveColor);
    click_item(second);
    EXPECT_EQ(result_of(bridge, QStringLiteral("confirm_plain")), "\"Canceled\"");

    // Closed another way: not confirmed.
    ASSERT_TRUE(evaluate(bridge, QStringLiteral("page.results.length = 0")) == "0");
    // The list was emptied just before because result_of takes the first match: the earlier
    // confirm entry with YES would hide the new answer.
    click_element(bridge, QStringLiteral("confirm"));
    ASSERT_TRUE(eventually_with_events([&] { return bridge.alert() != nullptr; }));
    // The key goes to the window, not to the alert item, so the alert must receive it through the
    // window's key handling.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(result_of(bridge, QStringLiteral("confirm")), "\"Canceled\"");
}

TEST_F(Bridge, AKilledRenderProcessIsReplacedAndThePageReloaded) {
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    load_page(bridge);
    // The mark lives on the script object of this document, so it disappears only if the page is
    // really built again.
    ASSERT_EQ(evaluate(bridge, QStringLiteral("(window.page.marked = 1)")), "1");
    const qint64 pid = bridge.webView()->property("renderProcessPid").toLongLong();
    // Guards the kill below: with a pid of 0 the signal would go to the test's own process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(eventually_with_events(
        [&] { return logged(QStringLiteral("webViewWebContentProcessDidTerminate")); }));
    // A fresh page in a new process: the mark is gone.
    ASSERT_TRUE(wait_for(bridge, QStringLiteral("Boolean(window.page) && window.page.marked === undefined")));
    EXPECT_NE(bridge.webView()->property("renderProcessPid").toLongLong(), pid);
    // A single end stays below the limit of three a minute, so the delegate hears of no failure.
    EXPECT_TRUE(delegate.failed.empty());
}

TEST_F(Bridge, EveryPageKeepsItsCookiesInTheOneStoredProfile) {
    recording_delegate_t delegate;
    auto& first = make_bridge(&delegate);
    load_page(first);
    // The comma expression makes the result 1 instead of the cookie text. With max-age the cookie
    // is a persistent one, not a session cookie.
    EXPECT_EQ(evaluate(first, QStringLiteral("(document.cookie = 'shared=1; max-age=60', 1)")), "1");
    auto& second = make_bridge(&delegate);
    load_page(second);
    EXPECT_EQ(evaluate(second, QStringLiteral("document.cookie.includes('shared=1')")), "true");
    QObject* profile = first.webView()->property("profile").value<QObject*>();
    ASSERT_NE(profile, nullptr);
    // Both views must share the very same profile object; two profiles with equal settings would
    // not share cookies.
    EXPECT_EQ(profile, second.webView()->property("profile").value<QObject*>());
    EXPECT_FALSE(profile->property("offTheRecord").toBool());
}

TEST_F(Bridge, ALoadThatDoesNotFinishInTimeIsStoppedAndReportedAsFailed) {
    recording_delegate_t delegate;
    auto config = bridge_config();
    // Set on a copy of the configuration before the bridge is built, which is why this test does
    // not go through make_bridge.
    config.load_timeout = 300ms;
    bridges.push_back(std::make_unique<WebToNativeViewController>(&delegate, config));
    auto& bridge = *bridges.back();
    place(bridge);
    auto& site = web_test::pages_server();
    // Makes the server hold its answer to /login until the name "page" is released, so the load
    // cannot finish within the 300 ms.
    site.script(R"({"path": "/login", "hold": "page"})");
    const QUrl asked(web_test::site_address(site) + QStringLiteral("/login"));
    bridge.loadMyUrl(asked);
    ASSERT_TRUE(eventually_with_events([&] { return !delegate.failed.empty(); }, 10s));
    EXPECT_EQ(delegate.failed.front(), std::optional<QUrl>(asked));
    EXPECT_TRUE(logged(QStringLiteral("failed provisional navigation url: timed out")));
    EXPECT_FALSE(bridge.hasLoaded());
    // Releases the answer after the timeout was reported. A page arriving this late must not be
    // reported as loaded after it was reported as failed.
    site.control("POST", "release", R"({"name": "page"})");
    korvane::test::run_events_for(300ms);
    EXPECT_TRUE(delegate.loaded.empty());
}

TEST_F(Bridge, NavigationsToOtherSchemesAreRefused) {
    recording_delegate_t delegate;
    // The engine itself keeps a web page from local files; any other scheme is refused here.
    for (const auto& [button, refused_here] :
         {std::pair{"file_link", false}, std::pair{"custom_scheme", true}}) {
        // A new bridge for each link keeps the outcome of one refusal from affecting the next.
        bridges.clear();
        auto& bridge = make_bridge(&delegate);
        load_page(bridge);
        // Drops the lines of the page's own load, so the refusal looked for below stems from the
        // click.
        log.clear();
        const QUrl before = bridge.webView()->property("url").toUrl();
        click_element(bridge, QString::fromLatin1(button));
        if (refused_here)
            EXPECT_TRUE(eventually_with_events(
                [&] { return logged(QStringLiteral("refusing navigation to korvane-other:")); }));
        // A refusal by the engine leaves no log line to wait for, so the test allows a fixed time
        // in which a navigation could have shown itself.
        korvane::test::run_events_for(300ms);
        EXPECT_EQ(bridge.webView()->property("url").toUrl(), before) << button;
        EXPECT_TRUE(bridge.isOnOwnOrigin());
    }
}

TEST_F(Bridge, FramesOfThePageCannotPostRequests) {
    observe_requests();
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    load_page(bridge, QStringLiteral("?with_frame=1"));
    // The frame's report arrives asynchronously, so the test waits for it before reading the
    // entry.
    ASSERT_TRUE(wait_for(bridge, QStringLiteral("page.frameReports.length === 1")));
    const std::string report = evaluate(bridge, QStringLiteral("page.frameReports[0]"));
    // The frame has no handler of its own; its attempt through a bare transport, if it has one,
    // carries no key.
    EXPECT_NE(report.find("\"handler\":false"), std::string::npos) << report;
    // The rest of the report is only printed, as no expectation depends on whether the frame has a
    // transport.
    std::cout << "a frame of the page sees: " << report << "\n";
    // Leaves time for a request sent by the frame to come through before posted is taken to be
    // empty.
    korvane::test::run_events_for(200ms);
    EXPECT_TRUE(posted.empty());
}

TEST_F(Bridge, AnotherOriginsPageGetsNoScriptsAndItsRequestsAreIgnored) {
    observe_requests();
    recording_delegate_t delegate;
    auto& bridge = make_bridge(&delegate);
    // A second server on its own port. The port is part of an origin, so the same host still
    // counts as another one.
    korvane::test::site_server_t other({korvane::test::site_server_t::fixtures_dir()});
    other.settings(R"({"any_encoding": true})");
    const QString other_page = web_test::site_address(other) + QStringLiteral("/login?autopost=1");
    // The inner address is percent-encoded as a whole, so its own "?" and "=" stay within the
    // value of other.
    load_page(bridge, QStringLiteral("?other=") + QString::fromLatin1(QUrl::toPercentEncoding(other_page)));
    click_element(bridge, QStringLiteral("other_origin"));
    ASSERT_TRUE(eventually_with_events([&] {
        return bridge.webView()->property("url").toUrl().port() == other.port() && !bridge.isOnOwnOrigin();
    }));
    // This line proves that the foreign page's message reached the native side and was dropped
    // there, so the empty posted below is not merely a message that was never sent.
    ASSERT_TRUE(eventually_with_events(
        [&] { return logged(QStringLiteral("ignoring an interop message from another origin")); }));
    EXPECT_TRUE(posted.empty());
    // The optional tells a callback that never ran from one that ran with an invalid value.
    std::optional<QVariant> result;
    // On a foreign page the script is not run, and the callback gets an invalid value where "1"
    // would have given a valid one. It is called before runJavaScript returns, as no events are
    // processed in between.
    bridge.runJavaScript(QStringLiteral("1"), [&](const QVariant& value) { result = value; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isValid());
}

} // namespace
