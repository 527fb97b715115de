// The application's keyboard-shortcut layer on a real X server: made over X11's hot keys, a key
// typed by xdotool reaches an action attached through its registry, and it goes without leaving
// a grab or a filter behind. A main-menu item bound to a named shortcut shows and answers each
// new value the settings hold for the name, as its window shortcut does.

#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/MenuItemBinding.hpp"
#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuShortcuts.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QGuiApplication>
#include <QKeySequence>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace application_shortcuts {

using namespace KeyboardShortcuts;

// Two names, so that a change stored under one can be shown to leave an item bound to the other
// alone.
const Name play{"play", std::nullopt};
const Name other{"other", std::nullopt};

struct focused_window_t {
    QWindow window;
    focused_window_t() {
        window.resize(120, 90);
        window.show();
        window.requestActivate();
        // No window manager: give the focus as a user would (see x11_hot_key_backend_test).
        EXPECT_EQ(QProcess::execute("xdotool", {"windowfocus", QString::number(window.winId())}), 0);
        // The focus arrives as an event from the X server, so wait until Qt has seen it before any
        // key is typed.
        EXPECT_TRUE(QTest::qWaitFor([this] { return QGuiApplication::focusWindow() == &window; }, 5000));
    }
};

// The directory is declared first and so outlives the store whose file is in it.
struct settings_rig_t {
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::notification_center_t center;
};

TEST(ApplicationShortcuts, OnX11ATypedKeyReachesAnActionOfItsRegistryUntilItGoes) {
    settings_rig_t rig;
    focused_window_t focused;
    // Declared after the rig, because the settings and the notification center it is given belong
    // to the rig.
    auto shortcuts = ApplicationShortcuts::forThisPlatform(rig.settings, rig.center);
    ASSERT_TRUE(shortcuts->hasHotKeys());
    int runs = 0;
    // The command modifier stands for Ctrl on X11, hence the ctrl+t typed below. The action runs
    // on the release of the key.
    shortcuts->registry().onKeyUp(Shortcut(Key::t, {ModifierFlags::command}), [&] { ++runs; });
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+t"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 3000));

    // Destroys the layer and its registry while the window keeps the focus, so the second key
    // press is typed under the same conditions as the first.
    shortcuts.reset();
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+t"}), 0);
    // Nothing signals that an action did not run, so a fixed pause gives a stray one time to show
    // up.
    QTest::qWait(150);
    EXPECT_EQ(runs, 1);
}

// The order of the members matters. The base supplies the settings and the center, registry refers
// into shortcuts, item points into menu, and the window shortcuts are made from the menu and the
// window. Destruction runs the other way, so users go before what they use.
struct bound_menu_rig_t : settings_rig_t {
    std::unique_ptr<ApplicationShortcuts> shortcuts =
        std::make_unique<ApplicationShortcuts>(ApplicationShortcuts::config_t{settings, &center, nullptr});
    Registry& registry = shortcuts->registry();
    MainMenuModel menu{{&center, settings, {}}};
    MenuItemModel* item = menu.item("togglePlay");
    focused_window_t focused;
    std::vector<std::unique_ptr<QShortcut>> window_shortcuts = make_menu_shortcuts(menu, &focused.window);
    int triggered = 0;

    bound_menu_rig_t() {
        QObject::connect(item, &MenuItemModel::triggered, [this] { ++triggered; });
    }
    // Finds the window shortcut by the key the item shows now, or null when none has followed it.
    // An item without a shortcut would compare as an empty sequence, so ask only when a key is
    // expected.
    QShortcut* item_shortcut() const {
        for (const auto& shortcut : window_shortcuts)
            if (shortcut->key() == QKeySequence(item->shortcut()))
                return shortcut.get();
        return nullptr;
    }
    // Whether typing the combination runs the item.
    bool answers(QKeyCombination key) {
        // Exactly one more run counts as an answer; a key that triggered the item twice gives
        // false as well.
        const int before = triggered;
        QTest::keyClick(&focused.window, key.key(), key.keyboardModifiers());
        return triggered == before + 1;
    }
    // Handles the events already posted to this thread, such as a change notification.
    void settle() { QCoreApplication::processEvents(); }
};

TEST(MenuItemShortcut, TheItemShowsAndAnswersEachValueItsNameHolds) {
    bound_menu_rig_t rig;
    ASSERT_TRUE(rig.item);
    // The menu's own shortcut, which the binding below has to replace.
    ASSERT_EQ(rig.item->shortcut(), "Ctrl+P");
    // Stored before the binding: the item takes it at once.
    rig.settings->set_value(Registry::settingsKey(play), QString::fromUtf8(Shortcut(Key::f6, {}).toJson()));
    // No settle follows: binding reads the stored F6 during the call, and only later changes come
    // through the event loop.
    setShortcut(*rig.item, std::optional<Name>(play), rig.registry);
    EXPECT_EQ(rig.item->shortcut(), "F6");
    EXPECT_TRUE(rig.answers(Qt::Key_F6));
    EXPECT_FALSE(rig.answers(QKeyCombination(Qt::ControlModifier, Qt::Key_P)));

    struct change_t {
        const char* what;
        std::optional<Shortcut> stored;
        QString shortcut;
        QString text;
        // Empty when no key may run the item.
        std::optional<QKeyCombination> answers;
    };
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The texts are in Qt's portable names, where command is written Ctrl, control is Meta and
    // option is Alt. So control-option-left is expected as "Meta+Alt+Left". The rows build on each
    // other: each one must also silence the key of the row before.
    const change_t changes[] = {
        {"set to F5", Shortcut(Key::f5, {}), "F5", "F5", Qt::Key_F5},
        {"changed to command-shift-K", Shortcut(Key::k, {ModifierFlags::command | ModifierFlags::shift}),
         "Ctrl+Shift+K", "Ctrl+Shift+K", QKeyCombination(ctrlShift, Qt::Key_K)},
        {"changed to control-option-left",
         Shortcut(Key::leftArrow, {ModifierFlags::control | ModifierFlags::option}), "Meta+Alt+Left",
         "Meta+Alt+Left", QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_Left)},
        {"changed to command-comma", Shortcut(Key::comma, {ModifierFlags::command}), "Ctrl+,", "Ctrl+,",
         QKeyCombination(Qt::ControlModifier, Qt::Key_Comma)},
        {"cleared", std::nullopt, "", "", std::nullopt},
        {"set again after the clear", Shortcut(Key::space, {ModifierFlags::command}), "Ctrl+Space",
         "Ctrl+Space", QKeyCombination(Qt::ControlModifier, Qt::Key_Space)},
    };
    // F6 is still bound from above, so the first row checks that F5 puts it out of use.
    std::optional<QKeyCombination> previous = Qt::Key_F6;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        rig.registry.setShortcut(change.stored, play);
        // The notification arrives through the event loop.
        rig.settle();
        EXPECT_EQ(rig.item->shortcut(), change.shortcut);
        EXPECT_EQ(rig.item->shortcut_text(), change.text);
        // After a clear there is no key to try, and what remains is to see that the former one is
        // dead.
        if (change.answers) {
            ASSERT_NE(rig.item_shortcut(), nullptr);
            EXPECT_TRUE(rig.answers(*change.answers));
        }
        // The clear row checks that Ctrl+comma no longer answers and then leaves previous empty,
        // so the row after it has no old key to check.
        if (previous && previous != change.answers)
            EXPECT_FALSE(rig.answers(*previous));
        previous = change.answers;
    }

    // Another name's change leaves the item alone; so does a change after the binding ended.
    rig.registry.setShortcut(Shortcut(Key::f7, {}), other);
    rig.settle();
    // Still the value of the table's last row, although F7 was stored under the other name.
    EXPECT_EQ(rig.item->shortcut(), "Ctrl+Space");
    // An empty name ends the binding and takes the shortcut off the item at once.
    setShortcut(*rig.item, std::nullopt, rig.registry);
    EXPECT_EQ(rig.item->shortcut(), "");
    // Stored under the name the item used to follow; the item must stay without a shortcut even
    // after the events are handled.
    rig.registry.setShortcut(Shortcut(Key::f8, {}), play);
    rig.settle();
    EXPECT_EQ(rig.item->shortcut(), "");
}

TEST(MenuItemShortcut, AValueSetOffTheMainThreadReachesTheItemThroughItsEventLoop) {
    bound_menu_rig_t rig;
    // This overload sets a fixed shortcut instead of a name. The thread has ended before the next
    // check, so the old Ctrl+P there shows that the change is waiting in the main thread's event
    // loop, not that the thread was slow.
    std::thread([&] { setShortcut(*rig.item, Shortcut(Key::f9, {})); }).join();
    EXPECT_EQ(rig.item->shortcut(), "Ctrl+P");
    rig.settle();
    EXPECT_EQ(rig.item->shortcut(), "F9");
    // The window shortcut has followed as well, not just the text the item shows.
    EXPECT_TRUE(rig.answers(Qt::Key_F9));
}

} // namespace application_shortcuts
