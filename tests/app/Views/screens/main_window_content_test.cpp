// The main window's content on a real window, drawn by the software renderer as MainWindow hosts
// it less its Vulkan device: the menu bar over the real main menu's model above the root view
// over an application state (no customer code: the registration card), and the window's
// background. The menu bar shows each item's key beside its title; a double click on the
// background minimises or zooms the window by the desktop's setting, which Qt records as the
// window's requested state even with no window manager to carry it out.

#include "app/Views/Views.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/real_sites.hpp"
#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/Shell/WindowBackground.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace main_window_content {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;

// An item that takes the presses and declines the double click, as the player view does without
// its gestures.
class press_only_item_t : public QQuickItem {
public:
    explicit press_only_item_t(QQuickItem* parent) : QQuickItem(parent) {
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->ignore(); }
};

class MainWindowContent : public ::testing::Test {
protected:
    korvane::test::real_sites_t profile;
    MainMenuModel menu{{&profile.center, profile.settings, {}}};
    std::unique_ptr<DataStore> store;
    // What the desktop says about title bars' double clicks.
    std::optional<QString> setting;
    std::unique_ptr<QQuickView> window;

    void SetUp() override {
        store = std::make_unique<DataStore>(profile.config());
        window = std::make_unique<QQuickView>();
        new WindowBackground(*window, [this] { return setting; });
        views::install(*window->engine());
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        window->setInitialProperties(
            {{"dataStore", QVariant::fromValue(store.get())}, {"mainMenu", QVariant::fromValue(&menu)}});
        window->setSource(QUrl("qrc:/korvane/shell/MainContent.qml"));
        std::string errors;
        for (const auto& error : window->errors())
            errors += error.toString().toStdString() + "\n";
        ASSERT_EQ(window->status(), QQuickView::Ready) << errors;
        window->resize(1000, 760);
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        menu.sync_user_interface_mode();
        ASSERT_TRUE(eventually_with_events([&] { return visible("customer_code_input"); }, 10s));
    }
    void TearDown() override {
        // The content goes while the window is there to take back what the closed menus drew
        // with (their check marks' pictures would be left to the leak checker).
        window->setSource(QUrl());
        run_events_for(50ms);
        window.reset();
        store.reset();
    }

    QQuickItem* find(const QString& name) const {
        return korvane::test::find_item(window->contentItem(), name);
    }
    bool visible(const QString& name) const {
        QQuickItem* found = find(name);
        return found && found->isVisible();
    }
    QPoint centre_of(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // Where the root view shows only its background.
    QPoint background() const { return QPoint(40, window->height() - 40); }

    QObject* menu_named(const char* name) const { return window->rootObject()->findChild<QObject*>(name); }
    // The bar's entry or the parent menu's item that opens the menu.
    QQuickItem* opener_of(QObject* menu, QQuickItem* under = nullptr) const {
        for (QQuickItem* child : (under ? under : window->contentItem())->childItems()) {
            const char* property = child->inherits("QQuickMenuBarItem") ? "menu" : "subMenu";
            if (child->property(property).value<QObject*>() == menu && child->isVisible())
                return child;
            if (QQuickItem* found = opener_of(menu, child))
                return found;
        }
        return nullptr;
    }
    // Opened by a click on its opener, as a person opens it.
    QObject* open(const char* name) {
        QObject* menu = menu_named(name);
        EXPECT_TRUE(menu) << name;
        QQuickItem* opener = menu ? opener_of(menu) : nullptr;
        EXPECT_TRUE(opener) << name;
        if (!opener)
            return nullptr;
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre_of(opener));
        EXPECT_TRUE(eventually_with_events([&] { return menu->property("opened").toBool(); }, 5s)) << name;
        run_events_for(50ms);
        return menu;
    }
    // Each item's title, then its key, within the item, the check mark before the title; the titles
    // of a menu in one column.
    void expect_laid_out(const char* menu_name) {
        SCOPED_TRACE(menu_name);
        std::optional<double> column;
        for (MenuItemModel* model : menu.menu(menu_name)->items()) {
            if (model->submenu())
                continue;
            const QString name = model->objectName();
            QQuickItem* item = find(name);
            QQuickItem* title = find(name + "_title");
            QQuickItem* key = find(name + "_key");
            ASSERT_TRUE(item && title && key) << name.toStdString();
            const QRectF title_box =
                title->mapRectToItem(item, QRectF(0, 0, title->width(), title->height()));
            const QRectF key_box = key->mapRectToItem(item, QRectF(0, 0, key->width(), key->height()));
            const double inner_right = item->width() - item->property("rightPadding").toDouble();
            EXPECT_GE(title->width(), title->implicitWidth()) << name.toStdString();
            EXPECT_EQ(title_box.left(), column.value_or(title_box.left())) << name.toStdString();
            column = title_box.left();
            if (model->shortcut().isEmpty()) {
                EXPECT_LE(title_box.right(), inner_right) << name.toStdString();
            } else {
                EXPECT_LT(title_box.right(), key_box.left()) << name.toStdString();
                EXPECT_LE(key_box.right(), inner_right + 0.5) << name.toStdString();
            }
            if (model->checkable()) {
                auto* indicator = item->property("indicator").value<QQuickItem*>();
                ASSERT_TRUE(indicator) << name.toStdString();
                EXPECT_EQ(indicator->isVisible(), model->checked()) << name.toStdString();
                EXPECT_LE(indicator->mapRectToItem(item, QRectF(0, 0, indicator->width(), 1)).right(),
                          title_box.left())
                    << name.toStdString();
            }
        }
    }
    // Closed by a click beside it, submenus and all.
    void dismiss(QObject* menu) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          QPoint(window->width() - 40, window->height() / 2));
        ASSERT_TRUE(eventually_with_events([&] { return !menu->property("visible").toBool(); }, 5s));
    }
};

TEST_F(MainWindowContent, ADoubleClickOnTheBackgroundMinimisesOrZoomsTheWindowByTheDesktopsSetting) {
    struct case_t {
        std::optional<QString> setting;
        Qt::WindowStates after;
    };
    const std::vector<case_t> cases = {
        {std::nullopt, Qt::WindowMaximized}, {"Maximize", Qt::WindowMaximized},
        {"maximize", Qt::WindowMaximized},   {"MINIMIZE", Qt::WindowMinimized},
        {"minimize", Qt::WindowMinimized},   {"None", Qt::WindowNoState},
        {"foo", Qt::WindowNoState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)").toStdString());
        window->setWindowStates(Qt::WindowNoState);
        run_events_for(50ms);
        setting = c.setting;
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, background());
        run_events_for(50ms);
        EXPECT_EQ(window->windowStates(), c.after);
        if (c.after == Qt::WindowMaximized) {
            // A zoom toggles: the next double click brings the window back.
            QTest::mouseDClick(window.get(), Qt::LeftButton, {}, background());
            run_events_for(50ms);
            EXPECT_EQ(window->windowStates(), Qt::WindowNoState);
        }
    }
}

TEST_F(MainWindowContent, ASingleClickAndADoubleClickOnAControlLeaveTheWindowAsItIs) {
    QQuickItem* field = find("customer_code_input");
    ASSERT_TRUE(field);
    auto* press_only = new press_only_item_t(window->rootObject());
    press_only->setPosition(QPointF(window->width() - 140, window->height() - 140));
    press_only->setSize(QSizeF(100, 100));
    setting = "Minimize";

    QTest::mouseClick(window.get(), Qt::LeftButton, {}, background());
    run_events_for(50ms);
    EXPECT_EQ(window->windowStates(), Qt::WindowNoState);

    // The field takes both clicks, as it always has: it has the focus and its typing.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, centre_of(field));
    run_events_for(50ms);
    EXPECT_EQ(window->windowStates(), Qt::WindowNoState);
    EXPECT_TRUE(field->hasActiveFocus());
    for (const char key : std::string("ab12"))
        QTest::keyClick(window.get(), key);
    EXPECT_EQ(field->property("text").toString(), "AB12");

    // The item keeps its presses, and the double click it declines is not the background's.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, centre_of(press_only));
    run_events_for(50ms);
    EXPECT_EQ(press_only->presses, 2);
    EXPECT_EQ(window->windowStates(), Qt::WindowNoState);
}

TEST_F(MainWindowContent, EachMenuItemShowsItsKeyBesideItsTitleInAMenuWideEnoughForBoth) {
    struct key_t {
        const char* item;
        const char* key;
    };
    const std::vector<key_t> keys = {
        {"quitApplication", "Ctrl+Q"},
        {"checkForUpdates", ""},
        {"showTaggingViewMenuItem", "Ctrl+T"},
        {"saveWindowState", "Ctrl+Shift+S"},
        {"userInterfaceMode1", "Ctrl+2"},
        {"jumpBackward", "Ctrl+Shift+Left"},
        {"toggleSlowmotionMenuItem", "Ctrl+Shift+M"},
        {"showFPSMenuItem", ""},
    };
    // The mode the settings hold is checked; another item's flip shows its check too.
    menu.item("enableCrossfadeMenuItem")->set_checked(true);
    const std::vector<std::vector<const char*>> menus = {
        {"applicationMenu"}, {"sessionMenu", "userInterfaceMenu"},
        {"playbackMenu"},    {"trackingMenu", "playerTrackingMenu"},
        {"developerMenu"},
    };
    std::set<std::string> seen;
    for (const auto& path : menus) {
        QObject* top = nullptr;
        for (const char* name : path) {
            QObject* opened = open(name);
            ASSERT_TRUE(opened);
            top = top ? top : opened;
            expect_laid_out(name);
        }
        korvane::test::grab_window(*window, (std::string("main_window_") + path.back() + ".png").c_str());
        for (const auto& [item, key] : keys)
            if (QQuickItem* label = find(QString(item) + "_key"); label && label->isVisible()) {
                EXPECT_EQ(label->property("text").toString(), QString(key)) << item;
                seen.insert(item);
            }
        dismiss(top);
    }
    EXPECT_EQ(seen.size(), keys.size());

    // Hidden by the model (a read-only user), the Developer menu leaves the bar; shown, it is back.
    QObject* developer = menu_named("developerMenu");
    ASSERT_TRUE(opener_of(developer));
    menu.item("developerMenuItem")->set_visible(false);
    EXPECT_TRUE(eventually_with_events([&] { return !opener_of(developer); }, 5s));
    menu.item("developerMenuItem")->set_visible(true);
    EXPECT_TRUE(eventually_with_events([&] { return opener_of(developer) != nullptr; }, 5s));
}

// A key changed under the item (a bound named shortcut) shows in its entry, laid out as the
// others; an emptied key leaves the title alone in the entry.
TEST_F(MainWindowContent, AMenuItemsChangedKeyShowsInItsEntry) {
    struct change_t {
        const char* key;
        const char* shown;
    };
    for (const auto& [key, shown] : {change_t{"Meta+Alt+F5", "Meta+Alt+F5"}, change_t{"", ""}}) {
        SCOPED_TRACE(key);
        menu.item("togglePlay")->set_shortcut(key);
        QObject* playback = open("playbackMenu");
        ASSERT_TRUE(playback);
        expect_laid_out("playbackMenu");
        QQuickItem* label = find("togglePlay_key");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("text").toString(), QString(shown));
        korvane::test::grab_window(*window, *key ? "main_window_changed_key.png" : "main_window_no_key.png");
        dismiss(playback);
    }
}

// A visible button of the dialog by its text, among the window's items.
QQuickItem* button_with_text(QQuickItem* under, const QString& text) {
    for (QQuickItem* child : under->childItems()) {
        if (child->inherits("QQuickAbstractButton") && child->isVisible() && child->property("text") == text)
            return child;
        if (QQuickItem* found = button_with_text(child, text))
            return found;
    }
    return nullptr;
}

TEST_F(MainWindowContent, AQuestionIsAnsweredByItsButtons) {
    QSignalSpy answers(window->rootObject(), SIGNAL(answered(bool)));
    for (const auto& answer : {std::pair{"Yes", true}, std::pair{"No", false}}) {
        const QString button = answer.first;
        const bool yes = answer.second;
        QMetaObject::invokeMethod(window->rootObject(), "ask",
                                  Q_ARG(QVariant, QString("Mirror onto HDMI-1?")),
                                  Q_ARG(QVariant, QString("The session will cover this screen.")));
        QObject* dialog = window->rootObject()->findChild<QObject*>("question");
        ASSERT_TRUE(dialog);
        // Clicked once it stands where it opens, as a person would.
        ASSERT_TRUE(eventually_with_events([&] { return dialog->property("opened").toBool(); }, 5s));
        run_events_for(50ms);
        EXPECT_EQ(find("question_text")->property("text").toString(), "The session will cover this screen.");
        QQuickItem* pressed = nullptr;
        ASSERT_TRUE(eventually_with_events(
            [&] { return (pressed = button_with_text(window->contentItem(), button)) != nullptr; }, 5s))
            << answer.first;
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre_of(pressed));
        ASSERT_TRUE(eventually_with_events([&] { return !answers.isEmpty(); }, 5s)) << answer.first;
        EXPECT_EQ(answers.takeFirst().at(0).toBool(), yes);
        EXPECT_TRUE(eventually_with_events([&] { return !visible("question_text"); }, 5s));
    }
}

} // namespace main_window_content
