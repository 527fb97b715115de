// The shortcut recorder's field in a window of its own over its model, a settings file of its
// own and the real main menu's model (no hot keys): clicked and typed as a person does, watched
// through X grabs. It shows its placeholder, records after a click, stores F5 and shows it,
// clears by its cancel button and on Backspace, and answers the menu's Quit key with the alert, ahead of the
// menu's own window shortcut.

#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuShortcuts.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace recorder_field {

using namespace std::chrono_literals;
using namespace KeyboardShortcuts;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;

class RecorderField : public ::testing::Test {
protected:
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::notification_center_t center;
    ApplicationShortcuts shortcuts{{settings, &center, nullptr}};
    MainMenuModel menu{{&center, settings, {}}};
    Name name = shortcuts.registry().name("tag");
    std::unique_ptr<RecorderCocoa> recorder = shortcuts.makeRecorder(name, menu.menu_bar());
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> field;
    std::vector<std::unique_ptr<QShortcut>> menu_keys;
    int beeps = 0;
    int quits = 0;

    void SetUp() override {
        QObject::connect(recorder.get(), &RecorderCocoa::beep, [this] { ++beeps; });
        QObject::connect(&menu, &MainMenuModel::quit_requested, [this] { ++quits; });
        QQmlComponent component(&engine, QUrl("qrc:/korvane/shell/RecorderField.qml"));
        field.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"recorder", QVariant::fromValue(static_cast<QObject*>(recorder.get()))}})));
        ASSERT_TRUE(field) << component.errorString().toStdString();
        window.resize(480, 260);
        field->setParentItem(window.contentItem());
        field->setPosition(QPointF(40, 30));
        field->setWidth(200);
        menu_keys = make_menu_shortcuts(menu, &window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(eventually_with_events([&] { return QGuiApplication::focusWindow() == &window; }, 5s));
    }
    void TearDown() override {
        field.reset();
        run_events_for(50ms);
    }

    QString shown() const { return field->property("text").toString(); }
    // The placeholder as shown; empty while hidden.
    QString placeholder() const {
        QQuickItem* text = korvane::test::find_item(field.get(), "RecorderCocoa_placeholder");
        return text && text->isVisible() ? text->property("text").toString() : QString();
    }
    QVariant stored() const { return settings->value(Registry::settingsKey(name)); }
    QQuickItem* alert_detail() const {
        return korvane::test::find_item(window.contentItem(), "RecorderCocoa_alert_detail");
    }
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&window, key, modifiers);
        run_events_for(20ms);
    }
    void grab(const char* file) { EXPECT_FALSE(korvane::test::grab_window(window, file).isNull()) << file; }
};

TEST_F(RecorderField, RecordsStoresClearsAndRefusesTheMenusKeyAsAPersonSeesIt) {
    EXPECT_EQ(field->objectName(), "RecorderCocoa");
    EXPECT_EQ(placeholder(), "record_shortcut");
    EXPECT_EQ(shown(), "");
    grab("recorder_idle.png");

    korvane::test::click_item(window, field.get());
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(placeholder(), "press_shortcut");
    EXPECT_TRUE(shortcuts.registry().isPaused());
    grab("recorder_recording.png");

    type(Qt::Key_A);
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(stored().isValid());

    type(Qt::Key_F5);
    EXPECT_EQ(shown(), "F5");
    EXPECT_EQ(placeholder(), "");
    EXPECT_EQ(stored().toString().toStdString(), Shortcut(Key::f5, {}).toJson().toStdString());
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_FALSE(shortcuts.registry().isPaused());
    grab("recorder_f5.png");

    // The cancel button clears and records again.
    QQuickItem* clear = korvane::test::find_item(field.get(), "RecorderCocoa_clear");
    ASSERT_TRUE(clear && clear->isVisible());
    korvane::test::click_item(window, clear);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(stored().toString(), "false");
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_FALSE(clear->isVisible());
    type(Qt::Key_F6);
    EXPECT_EQ(shown(), "F6");

    korvane::test::click_item(window, field.get());
    type(Qt::Key_Backspace);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(stored().toString(), "false");
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(placeholder(), "press_shortcut");

    // The menu's Quit: the alert, nothing stored, and the menu's shortcut does not quit.
    type(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(eventually_with_events([&] { return alert_detail() && alert_detail()->isVisible(); }, 5s));
    EXPECT_EQ(alert_detail()->property("text").toString(), "Quit Korvane");
    EXPECT_EQ(stored().toString(), "false");
    EXPECT_EQ(quits, 0);
    grab("recorder_menu_alert.png");

    // Dismissed, recording goes on; a click well outside the field ends it.
    type(Qt::Key_Escape);
    ASSERT_TRUE(eventually_with_events([&] { return !alert_detail() || !alert_detail()->isVisible(); }, 5s));
    EXPECT_TRUE(eventually_with_events([&] { return field->hasActiveFocus(); }, 5s));
    EXPECT_EQ(placeholder(), "press_shortcut");
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(400, 200));
    run_events_for(20ms);
    EXPECT_EQ(placeholder(), "record_shortcut");
    EXPECT_FALSE(shortcuts.registry().isPaused());
}

} // namespace recorder_field
