// Hot keys off X11: the application's own key events, synthesised on the offscreen platform, run
// the callbacks of the combinations held while a window of ours has the focus, once per press;
// the keys they take reach neither the window nor its window shortcuts, and every other key
// passes through.

#include "platform/carbon/key_filter_hot_key_backend.hpp"

#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace key_filter_hot_keys {

using namespace KeyboardShortcuts;
using strings = std::vector<std::string>;

// The key events below carry this as Qt's Control modifier, and Option as Alt.
const Shortcut commandT(Key::t, {ModifierFlags::command});
const Shortcut optionUp(Key::upArrow, {ModifierFlags::option});

// A window that notes the key presses and releases it is given.
struct key_window_t : QWindow {
    // Entries read like "press Ctrl+T". QKeySequence writes portable text by default, so they do
    // not vary with the locale.
    strings keys;
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The modifier keys' own events are not the point here.
            if (key->key() != Qt::Key_Control && key->key() != Qt::Key_Alt && key->key() != Qt::Key_Shift &&
                key->key() != Qt::Key_Meta)
                keys.push_back((event->type() == QEvent::KeyPress ? "press " : "release ") +
                               QKeySequence(key->keyCombination()).toString().toStdString());
        }
        // The base class still handles the event, since noting a key must not change what the
        // window does with it.
        return QWindow::event(event);
    }
};

// A window that has the focus once its constructor returns, which the backend needs before it
// takes keys.
struct focused_window_t {
    key_window_t window;
    focused_window_t() {
        window.resize(64, 36);
        window.show();
        window.requestActivate();
        // Focus arrives through the event loop, so this runs the loop for up to three seconds. A
        // timeout is a non-fatal failure, and the test body still runs.
        EXPECT_TRUE(QTest::qWaitFor([this] { return QGuiApplication::focusWindow() == &window; }, 3000));
    }
    // Handing out the notes also empties them, so each check sees just the keys since the last
    // one.
    strings passed() { return std::exchange(window.keys, {}); }
    // The repeat flag marks the event as auto-repeat, which is how a key held down is told from
    // one pressed again.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
        QTest::simulateEvent(&window, true, key, modifiers, QString(), repeat);
    }
    void release(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
        QTest::simulateEvent(&window, false, key, modifiers, QString(), repeat);
    }
};

struct key_filter_rig_t {
    // Held by pointer so that a test can destroy the window while the backend and the
    // registrations live on.
    std::unique_ptr<focused_window_t> focused = std::make_unique<focused_window_t>();
    std::shared_ptr<platform::key_filter_hot_key_backend_t> backend =
        platform::key_filter_hot_key_backend_t::create();
    // The empty second member leaves the layer without a source of system hot keys.
    CarbonKeyboardShortcuts hotKeys{{backend, {}}};
    strings calls;
    int activations = 0;

    key_filter_rig_t() {
        // The handler captures this, so the rig must not move once it is built.
        hotKeys.setActivationHandler([this] { ++activations; });
    }
    // A refused registration fails the test here, so the tests need not check it themselves.
    void add(const Shortcut& shortcut, const std::string& label) {
        EXPECT_TRUE(hotKeys.registerShortcut(
            shortcut, [this, label](const Shortcut&) { calls.push_back(label + " down"); },
            [this, label](const Shortcut&) { calls.push_back(label + " up"); }));
    }
    strings called() { return std::exchange(calls, {}); }
};

TEST(KeyFilterHotKeys, APressAndItsReleaseCallBackOnceAndGoNoFurther) {
    key_filter_rig_t rig;
    ASSERT_TRUE(rig.backend);
    rig.add(commandT, "t");
    rig.add(optionUp, "up");
    rig.add(Shortcut(Key::one, {ModifierFlags::command | ModifierFlags::shift}), "1");
    rig.add(Shortcut(Key::tab, {ModifierFlags::shift}), "tab");
    auto& window = *rig.focused;

    // For one step, called lists the callbacks expected to run and passed the keys expected to
    // reach the window. A key that is taken leaves passed empty.
    struct step_t {
        const char* what;
        std::function<void()> keys;
        strings called;
        strings passed;
    };
    // Every step lets go of what it pressed, so none starts with a key held. Qt reports the
    // shifted 1 as an exclamation mark and Shift+Tab as Backtab, and both must be traced back to
    // the registered key. The modifiers have to match exactly: Ctrl+T with Shift or Super added is
    // a different combination and passes through.
    const std::vector<step_t> steps{
        {"a click",
         [&] { QTest::keyClick(&window.window, Qt::Key_T, Qt::ControlModifier); },
         {"t down", "t up"},
         {}},
        {"held with auto-repeat",
         [&] {
             window.press(Qt::Key_T, Qt::ControlModifier);
             // Qt reports a held key as pairs of release and press flagged as repeats. The three
             // pairs must neither call back nor leak to the window, which leaves one "down" and
             // one "up" for the whole hold.
             for (int i = 0; i < 3; ++i) {
                 window.release(Qt::Key_T, Qt::ControlModifier, true);
                 window.press(Qt::Key_T, Qt::ControlModifier, true);
             }
             window.release(Qt::Key_T, Qt::ControlModifier);
         },
         {"t down", "t up"},
         {}},
        {"Ctrl let go first",
         [&] {
             window.press(Qt::Key_T, Qt::ControlModifier);
             // Ctrl is already up, so this release carries no modifiers. It has to be matched to
             // the taken press by its key, or "t up" would never come and the window would get a
             // stray release.
             window.release(Qt::Key_T);
         },
         {"t down", "t up"},
         {}},
        {"another modifier",
         [&] { QTest::keyClick(&window.window, Qt::Key_Up, Qt::AltModifier); },
         {"up down", "up up"},
         {}},
        {"a sign of a shifted key",
         [&] { QTest::keyClick(&window.window, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier); },
         {"1 down", "1 up"},
         {}},
        {"Shift+Tab",
         [&] { QTest::keyClick(&window.window, Qt::Key_Backtab, Qt::ShiftModifier); },
         {"tab down", "tab up"},
         {}},
        {"T alone", [&] { QTest::keyClick(&window.window, Qt::Key_T); }, {}, {"press T", "release T"}},
        {"with Shift too",
         [&] { QTest::keyClick(&window.window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier); },
         {},
         {"press Ctrl+Shift+T", "release Ctrl+Shift+T"}},
        {"with Super too",
         [&] { QTest::keyClick(&window.window, Qt::Key_T, Qt::ControlModifier | Qt::MetaModifier); },
         {},
         {"press Meta+Ctrl+T", "release Meta+Ctrl+T"}},
        {"Up without Alt",
         [&] { QTest::keyClick(&window.window, Qt::Key_Up); },
         {},
         {"press Up", "release Up"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        // Both logs are emptied even when a comparison fails, so one bad step does not spoil the
        // next.
        EXPECT_EQ(rig.called(), step.called);
        EXPECT_EQ(window.passed(), step.passed);
    }

    // Once its shortcut is gone the same click goes to the window, press and release alike.
    rig.hotKeys.unregister(commandT);
    QTest::keyClick(&window.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(rig.called().empty());
    EXPECT_EQ(window.passed(), (strings{"press Ctrl+T", "release Ctrl+T"}));
}

TEST(KeyFilterHotKeys, NothingIsTakenWhileNoWindowOfOursHasTheFocus) {
    key_filter_rig_t rig;
    ASSERT_TRUE(rig.backend);
    rig.add(commandT, "t");
    EXPECT_TRUE(rig.backend->active());
    // The press is left without its release, so the layer still counts T as held when the window
    // goes away.
    rig.focused->press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(rig.called(), (strings{"t down"}));

    // The focused window goes; the key went up elsewhere, so no release comes, and none is made up.
    rig.focused.reset();
    EXPECT_FALSE(rig.backend->active());
    // Not shown yet, so this window can't have the focus.
    key_window_t other;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_T, Qt::ControlModifier);
    // sendEvent delivers straight to the window whatever has the focus, and still runs the
    // application's event filters, so the backend gets its chance to take the keys and must
    // decline it.
    for (QKeyEvent* event : {&press, &release})
        QCoreApplication::sendEvent(&other, event);
    EXPECT_TRUE(rig.called().empty());
    EXPECT_EQ(std::exchange(other.keys, {}), (strings{"press Ctrl+T", "release Ctrl+T"}));

    // Gaining focus earlier may already have been counted, so the check is on the difference.
    const int before = rig.activations;
    other.resize(64, 36);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &other; }, 3000));
    EXPECT_EQ(rig.activations, before + 1);
    // The press for this release was taken before the focus was lost and has since been forgotten.
    // The release therefore makes no callback and passes to the window, where it is the single
    // entry found at the end.
    QTest::simulateEvent(&other, false, Qt::Key_T, Qt::ControlModifier, QString(), false);
    EXPECT_TRUE(rig.called().empty());
    // A fresh click is taken whole again, so the lost release has not left T stuck as held.
    QTest::keyClick(&other, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(rig.called(), (strings{"t down", "t up"}));
    EXPECT_EQ(std::exchange(other.keys, {}), (strings{"release Ctrl+T"}));
}

// Off X11 the application's layer takes its keys this way: an action attached through its
// registry runs in place of a window shortcut of the same keys, until the last one goes.
TEST(KeyFilterHotKeys, OffX11TheApplicationsLayerTakesKeysFromWindowShortcuts) {
    // Declared first so that the directory outlives the settings store that keeps its file there.
    korvane::test::scratch_dir_t dir;
    auto settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::notification_center_t center;
    focused_window_t focused;
    auto shortcuts = ApplicationShortcuts::forThisPlatform(settings, center);
    ASSERT_TRUE(shortcuts->hasHotKeys());
    // This stands for a menu key on the same combination. Qt offers a press to window shortcuts
    // before it delivers it as a key event, so the layer has to step in ahead of that for its own
    // action to run.
    QShortcut menuKey(QKeySequence(Qt::ControlModifier | Qt::Key_T), &focused.window);
    int menu = 0;
    QObject::connect(&menuKey, &QShortcut::activated, [&] { ++menu; });
    strings ran;
    Registry& registry = shortcuts->registry();
    // Both actions share one combination and run when the key goes up, in the order they were
    // attached. The returned values are what release needs to detach them one by one.
    const auto first = registry.onKeyUp(commandT, [&] { ran.push_back("first"); });
    const auto second = registry.onKeyUp(commandT, [&] { ran.push_back("second"); });

    QTest::keyClick(&focused.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(std::exchange(ran, {}), (strings{"first", "second"}));
    // One action is still attached, so the combination stays taken and the menu key stays silent.
    registry.release(first);
    QTest::keyClick(&focused.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(std::exchange(ran, {}), (strings{"second"}));
    EXPECT_EQ(menu, 0);

    // With the last action gone the combination is free, and the next click reaches the menu key
    // for the first time.
    registry.release(second);
    QTest::keyClick(&focused.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(menu, 1);
}

} // namespace key_filter_hot_keys
