// The recorder's model driven by synthesised keys and clicks over a fake backend: what it beeps
// at, refuses with an alert, stores and clears, and when it records.

#include "desktop/Application/KeyboardShortcuts/RecorderCocoa.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "desktop/Application/MainMenuModel.hpp"

#include "fake_hot_key_backend.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KeyboardShortcuts;

// Members stand in order of dependency, since C++ destroys them in reverse: the recorder goes
// first, while the registry, the hot keys and the vector its callbacks write to are still alive.
// The lambdas capture `this`, so the rig must stay at its address.
struct recorder_rig_t {
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::notification_center_t center;
    std::shared_ptr<korvane::test::fake_hot_key_backend_t> backend =
        std::make_shared<korvane::test::fake_hot_key_backend_t>();
    // Command-Tab is here to be refused. F12 without modifiers is listed too, yet the recorder
    // accepts it, which the F12 case below relies on. The lambda reads the list when it is called,
    // not when the hot keys are built.
    std::vector<Shortcut> system_list{Shortcut(Key::tab, {ModifierFlags::command}), Shortcut(Key::f12, {})};
    CarbonKeyboardShortcuts hotKeys{{backend, [this] { return system_list; }}};
    Registry registry{{&hotKeys, settings, &center}};
    MainMenuModel menu{{&center, settings, {}}};
    std::vector<std::string> events;
    std::unique_ptr<RecorderCocoa> recorder;

    // The change callback and the signals write to one vector, so the tests check their relative
    // order as well: recording F5 gives "change F5" before "unfocus".
    recorder_rig_t() {
        recorder = std::make_unique<RecorderCocoa>(
            RecorderCocoa::config_t{&registry, &hotKeys, menu.menu_bar(), &center}, registry.name("tag"),
            [this](const std::optional<Shortcut>& s) {
                events.push_back("change " + (s ? s->description().toStdString() : std::string("none")));
            });
        QObject::connect(recorder.get(), &RecorderCocoa::beep, [this] { events.push_back("beep"); });
        QObject::connect(recorder.get(), &RecorderCocoa::alert,
                         [this](const QString& message, const QString& argument, const QString& informative) {
                             // The three parts are joined by single spaces even when one is empty.
                             // The Ctrl-Tab alert has no argument and so shows two spaces in a
                             // row; the Ctrl-Q alert has no informative text and ends in a space.
                             events.push_back("alert " + message.toStdString() + " " +
                                              argument.toStdString() + " " + informative.toStdString());
                         });
        QObject::connect(recorder.get(), &RecorderCocoa::focusReleased,
                         [this] { events.push_back("unfocus"); });
    }
    // Tells two empty states apart: an invalid QVariant while nothing was stored, and `false` once
    // a shortcut was cleared.
    QVariant stored() const { return settings->value("KeyboardShortcuts_tag"); }
};

struct key_t {
    int key;
    int modifiers;
};

TEST(RecorderKeys, EachSequenceEndsInItsTextStoredValueAndSignals) {
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    // A `stored` of `{}` means that nothing may have been written. `recording` is also the value
    // expected of the registry's `isPaused()`, as the two go together.
    struct case_t {
        const char* name;
        std::vector<key_t> keys;
        const char* text;
        QVariant stored;
        std::vector<std::string> events;
        bool recording;
    };
    // The store holds the JSON as text, so the expected values are strings. Qt's Control stands
    // for Command here: Ctrl-A is stored and shown as ⌘A.
    const QString f5 = QString::fromUtf8(Shortcut(Key::f5, {}).toJson());
    const QString cmdA = QString::fromUtf8(Shortcut(Key::a, {ModifierFlags::command}).toJson());
    // The press of a modifier by itself is silent: Shift-A sends two keys but gives one beep. A
    // refusal, by beep or alert, leaves recording on so that another key can be tried. After F5
    // recording has ended, so the Backspace that follows clears nothing. For Ctrl-Shift-1 Qt
    // reports the sign "!", which has to be led back to the 1 key.
    const std::vector<case_t> cases{
        {"A alone", {{Qt::Key_A, 0}}, "", {}, {"beep"}, true},
        {"Shift-A", {{Qt::Key_Shift, shift}, {Qt::Key_A, shift}}, "", {}, {"beep"}, true},
        {"Shift-Escape", {{Qt::Key_Escape, shift}}, "", {}, {"beep"}, true},
        {"F5", {{Qt::Key_F5, 0}}, "F5", f5, {"change F5", "unfocus"}, false},
        {"Ctrl-A", {{Qt::Key_Control, ctrl}, {Qt::Key_A, ctrl}}, "⌘A", cmdA, {"change ⌘A", "unfocus"}, false},
        {"Escape", {{Qt::Key_Escape, 0}}, "", {}, {"unfocus"}, false},
        {"Ctrl-Q",
         {{Qt::Key_Q, ctrl}},
         "",
         {},
         {"alert keyboard_shortcut_used_by_menu_item Quit Korvane "},
         true},
        {"Ctrl-Tab",
         {{Qt::Key_Tab, ctrl}},
         "",
         {},
         {"alert keyboard_shortcut_used_by_system  keyboard_shortcuts_can_be_changed"},
         true},
        {"F12 alone is no system key",
         {{Qt::Key_F12, 0}},
         "F12",
         QString::fromUtf8(Shortcut(Key::f12, {}).toJson()),
         {"change F12", "unfocus"},
         false},
        {"F5 then Backspace",
         {{Qt::Key_F5, 0}, {Qt::Key_Backspace, 0}},
         "F5",
         f5,
         {"change F5", "unfocus"},
         false},
        {"no key of ours", {{Qt::Key_Launch0, ctrl}}, "", {}, {"beep"}, true},
        {"Ctrl-Shift-1, a sign on the 1 key",
         {{Qt::Key_Exclam, ctrl | shift}},
         "⇧⌘1",
         QString::fromUtf8(Shortcut(Key::one, {ModifierFlags::command | ModifierFlags::shift}).toJson()),
         {"change ⇧⌘1", "unfocus"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, or a shortcut stored by an earlier case would show in the
        // next one's text and stored value.
        recorder_rig_t rig;
        rig.recorder->begin();
        for (const auto& k : c.keys)
            rig.recorder->handleKey(k.key, k.modifiers);
        EXPECT_EQ(rig.recorder->text().toStdString(), c.text);
        EXPECT_EQ(rig.stored(), c.stored);
        EXPECT_EQ(rig.events, c.events);
        EXPECT_EQ(rig.recorder->recording(), c.recording);
        EXPECT_EQ(rig.registry.isPaused(), c.recording);
    }
}

TEST(RecorderKeys, TabEndsRecordingAndPassesTheKeyOn) {
    recorder_rig_t rig;
    rig.recorder->begin();
    // False hands Tab on to whoever handles keys next, so focus can still move by keyboard.
    // Recording is over by then, which is why the F5 below is passed on too and stores nothing.
    EXPECT_FALSE(rig.recorder->handleKey(Qt::Key_Tab, 0));
    EXPECT_FALSE(rig.recorder->recording());
    EXPECT_FALSE(rig.recorder->handleKey(Qt::Key_F5, 0));
    EXPECT_EQ(rig.stored(), QVariant());
}

TEST(RecorderKeys, BackspaceClearsAndRecordingGoesOn) {
    recorder_rig_t rig;
    rig.registry.setShortcut(Shortcut(Key::f5, {}), rig.recorder->shortcutName());
    // The registry's change notification comes through the event loop; the field's text follows
    // once it has been delivered.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.recorder->text(), "F5");
    EXPECT_TRUE(rig.recorder->cancelVisible());
    rig.recorder->begin();
    EXPECT_EQ(rig.recorder->placeholder(), "press_shortcut");
    EXPECT_TRUE(rig.recorder->handleKey(Qt::Key_Backspace, 0));
    // Clearing writes `false` instead of removing the key, so the store can tell a removed
    // shortcut from one that was never set.
    EXPECT_EQ(rig.stored(), QVariant(false));
    EXPECT_EQ(rig.recorder->text(), "");
    EXPECT_FALSE(rig.recorder->cancelVisible());
    // No "unfocus" follows the change: unlike a recorded key, clearing keeps the field recording.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"change none"}));
    EXPECT_TRUE(rig.recorder->recording());
    EXPECT_TRUE(rig.backend->grabbed.empty());
    rig.recorder->end();
    EXPECT_EQ(rig.recorder->placeholder(), "record_shortcut");
}

TEST(RecorderClicks, AClickWithinThreePointsCountsAsInside) {
    struct case_t {
        QPointF point;
        bool recording;
    };
    const QSizeF size(130, 22);
    // Around a field of 130 by 22, x = -3 still counts as inside and -4 does not. Below the field,
    // y = 24 is two points out and passes, while 26 is four out and ends recording.
    const std::vector<case_t> cases{
        {{10, 10}, true}, {{-2, 10}, true},  {{132, 24}, true},
        {{-3, 10}, true}, {{-4, 10}, false}, {{10, 26}, false},
    };
    for (const auto& c : cases) {
        // Folds the point into one number for the failure message: (132, 24) gives 132024 and (-4,
        // 10) gives -3990.
        SCOPED_TRACE(c.point.x() * 1000 + c.point.y());
        recorder_rig_t rig;
        rig.recorder->begin();
        // The click is reported as handled even where it ends recording.
        EXPECT_TRUE(rig.recorder->handleMouseUp(c.point, size));
        EXPECT_EQ(rig.recorder->recording(), c.recording);
    }
}

TEST(RecorderPause, NoHotKeyRunsWhileRecordingNorAfterTheFieldIsGone) {
    recorder_rig_t rig;
    std::vector<std::string> ran;
    rig.registry.onKeyUp(Shortcut(Key::f6, {}), [&] { ran.push_back("f6"); });
    // The rig's own name "tag" has no shortcut, so F6 is the sole grab and `begin()` finds it.
    const platform::hot_key_t f6 = rig.backend->grabbed.begin()->second;
    rig.recorder->begin();
    rig.backend->type(f6);
    EXPECT_TRUE(ran.empty());
    // Destroyed without `end()`: the destructor has to lift the pause itself, or the hot keys
    // would stay silent for good.
    rig.recorder.reset();
    EXPECT_FALSE(rig.registry.isPaused());
    rig.backend->type(f6);
    EXPECT_EQ(ran, (std::vector<std::string>{"f6"}));
}

TEST(RecorderText, FollowsItsOwnNamesChangesOnly) {
    recorder_rig_t rig;
    rig.registry.setShortcut(Shortcut(Key::f7, {}), rig.registry.name("other"));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.recorder->text(), "");
    rig.registry.setShortcut(Shortcut(Key::f8, {ModifierFlags::option}), rig.recorder->shortcutName());
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.recorder->text(), "⌥F8");
    rig.recorder->setShortcutName(rig.registry.name("other"));
    // The new name's shortcut is read at once, with no pass of the event loop in between.
    EXPECT_EQ(rig.recorder->text(), "F7");
}

} // namespace
