// The main window's content on a real window, drawn by the software renderer as MainWindow hosts
// it less its Vulkan device: the menu bar over the real main menu's model above the root view
// over an application state (no customer code: the registration card), and the window's
// background. A double click on the background minimises or zooms the window by the desktop's
// setting, which Qt records as the window's requested state even with no window manager to carry
// it out.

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
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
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

} // namespace main_window_content
