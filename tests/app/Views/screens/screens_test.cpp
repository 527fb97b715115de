// Seen as a user: a main window over the application state with the real sites service and the
// test site server's demo site. With no code stored: the splash, then the registration card; a
// wrong code is rejected in red; the demo code shows the spinner, the check mark and then the
// dashboard. With the demo profile the dashboard comes with no input, the splash's bar on the way.

#include "app/Views/Colors.hpp"
#include "app/Views/Views.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/real_sites.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/site_server.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using View = DataStore::SelectedView;

// The screens as the root view will host them: the splash over the registration card or the
// dashboard's place.
const char* const root_scene = R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: win
    required property DataStore dataStore
    width: 900
    height: 640
    visible: true
    color: Colors.background
    Loader {
        anchors.fill: parent
        active: win.dataStore.selected_view === DataStore.RegisterCustomerCode
        sourceComponent: RegistrationView { dataStore: win.dataStore }
    }
    Rectangle {
        objectName: "dashboard"
        anchors.fill: parent
        visible: win.dataStore.selected_view === DataStore.Dashboard
        color: "#204080"
    }
    SplashView {
        objectName: "splash"
        anchors.fill: parent
        dataStore: win.dataStore
        visible: win.dataStore.is_splash_screen_visible
    }
    NewVersionView {
        objectName: "new_version"
        anchors.fill: parent
        dataStore: win.dataStore
        visible: win.showBadge && !win.dataStore.is_new_version_dismissed
    }
    property bool showBadge: false
}
)";

// Alpha is dropped, so a grabbed pixel is compared on its three colour channels alone.
QColor rgb(QRgb pixel) {
    return QColor(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// The tolerance holds for each channel separately and is inclusive: at 6, (100, 100, 100) matches
// (106, 94, 100), while a difference of 7 in a single channel fails.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c) {
    return c.name().toStdString();
}

// The members build on each other in order: the server takes the demo path declared above it, and
// the window, declared last, is destroyed before the engine and the state object it depends on.
class Screens : public ::testing::Test {
protected:
    const std::filesystem::path& demo = korvane::test::short_demo_site();
    korvane::test::site_server_t server{{demo.string(), false, true}};
    korvane::test::real_sites_t profile;
    std::unique_ptr<DataStore> store;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    // Only the settings are prepared here; the state object is made in open(). A test can
    // therefore add settings of its own in between, as the demo profile's test does with the
    // customer code.
    void SetUp() override {
        views::install(engine);
        const auto& cloud = server.cloud();
        profile.settings->set_value(Sites::cloudBaseUrlKey, QString("https://127.0.0.1:%1").arg(cloud.port));
        profile.settings->set_value(Sites::extraCaFileKey, QString::fromStdString(cloud.ca_file));
    }
    // The window goes first because its bindings read the state object, which open() passed in as
    // a plain pointer that the scene does not own.
    void TearDown() override {
        window.reset();
        store.reset();
    }

    // Called once per test, after its settings are in place. The state object has to exist before
    // the scene, whose required dataStore property must be given at creation and cannot be set
    // afterwards.
    void open() {
        store = std::make_unique<DataStore>(profile.config());
        QQmlComponent component(&engine);
        component.setData(root_scene, QUrl());
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"dataStore", QVariant::fromValue(store.get())}}));
        ASSERT_TRUE(made) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(made.release()));
        ASSERT_TRUE(window);
        // The tests type through the window and check active focus, which an item gets only in an
        // active window; the grabs in turn need the window exposed.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // A missing item is recorded as a failure under its name, but null still comes back. Where an
    // item may rightly be absent, the tests call findChild themselves.
    QQuickItem* item(const char* name) const {
        auto* found = window->findChild<QQuickItem*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QImage grab(const char* file = nullptr) {
        // A frame drawn after every change so far, before the server's picture is read.
        bool swapped = false;
        // The lambda writes to a local by reference, so the connection is cut before the function
        // returns, whether or not a frame came.
        const auto connection =
            QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
        // A scene in which nothing changes draws no frames, so one is requested; otherwise the
        // wait could run out its 5 s.
        window->update();
        EXPECT_TRUE(eventually_with_events([&] { return swapped; }, 5s));
        QObject::disconnect(connection);
        // A swap hands the frame over but does not mean the picture is on the screen yet; the
        // pause leaves time for that.
        run_events_for(50ms);
        QImage image = window->screen()->grabWindow(window->winId()).toImage();
        if (const char* dir = std::getenv("KORVANE_SCREENS_DIR"); dir && file)
            image.save(QString::fromUtf8(dir) + "/" + file);
        return image;
    }
    // The grab's pixel at an item's point (its own coordinates).
    static QColor at(const QImage& image, QQuickItem* item, QPointF point) {
        // Scene coordinates are used directly as image pixels, which holds at a device pixel ratio
        // of 1 and for points inside the window.
        const QPoint p = item->mapToScene(point).toPoint();
        return rgb(image.pixel(p));
    }
    static QPointF centre(QQuickItem* item) { return QPointF(item->width() / 2, item->height() / 2); }
    // How many pixels of the item's area are near the colour.
    static int count(const QImage& image, QQuickItem* item, const QColor& colour, int tolerance = 40) {
        // QRect's bottom and right are the last row and column inside it, hence the inclusive
        // loops: a 10 × 4 item at (20, 30) is read over x 20 to 29 and y 30 to 33, 40 pixels. The
        // item must lie wholly within the grab.
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                found += near(rgb(image.pixel(x, y)), colour, tolerance);
        return found;
    }
    // Each character is a key press of its own, so the field reacts between them. Only Latin-1
    // characters work; others become a null character.
    void type(const QString& keys) {
        for (const QChar c : keys)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    // Ten presses cover the field's eight characters; the surplus ones find it empty. The keys go
    // to the window, so the field must hold the focus.
    void clear_field() {
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(window.get(), Qt::Key_Backspace);
    }
    QString field_text() const { return item("customer_code_input")->property("text").toString(); }
    void click(QQuickItem* target) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, target->mapToScene(centre(target)).toPoint());
    }
};

TEST_F(Screens, RegistrationTakesTheDemoCodeToTheDashboardAfterRejectingAWrongOne) {
    const QString code = QString::fromStdString(server.cloud().customer_code);
    // The field is later expected to show this code in full, which needs exactly the eight
    // characters it takes.
    ASSERT_EQ(code.size(), 8);
    open();

    // The splash alone: the logo in the middle, the bar's place empty.
    ASSERT_TRUE(
        eventually_with_events([&] { return !item("splash_logo")->property("playing").toBool(); }, 1900ms));
    // The wait above gives up at 1.9 s, short of the 2 s at which the card takes over, so the
    // splash must still be selected here.
    EXPECT_EQ(store->selected_view(), View::Splash);
    auto* logo = item("splash_logo");
    auto* bar = item("splash_bar");
    EXPECT_FALSE(bar->isVisible());
    QImage shown = grab("splash.png");
    EXPECT_TRUE(near(at(shown, logo, centre(logo) + QPointF(-45, 0)), Colors::BlueDark()))
        << text(at(shown, logo, centre(logo) + QPointF(-45, 0)));
    // A hidden item keeps its geometry, so the bar's place can be probed and has to show the bare
    // background.
    EXPECT_TRUE(near(at(shown, bar, QPointF(100, 4)), Colors::Background()));

    // 2 s after the start: the card, asking for the code, with the field focused.
    ASSERT_TRUE(
        eventually_with_events([&] { return store->selected_view() == View::RegisterCustomerCode; }, 3s));
    // The splash's visibility follows a property other than the selected view, so it is awaited
    // separately.
    ASSERT_TRUE(eventually_with_events([&] { return !item("splash")->isVisible(); }));
    // The card's Loader creates the input only once the view is selected, so a lookup through
    // item() could record failures while polling.
    ASSERT_TRUE(eventually_with_events([&] {
        auto* input = window->findChild<QQuickItem*>("customer_code_input");
        return input && input->hasActiveFocus();
    }));
    EXPECT_EQ(item("registration_header")->property("text").toString(),
              "Please enter your 8-character customer code");
    EXPECT_FALSE(item("registration_error")->isVisible());
    auto* validate = item("validate_button");
    auto* face = validate->findChild<QQuickItem*>("face");
    shown = grab("card.png");
    auto* header = item("registration_header");
    EXPECT_TRUE(near(at(shown, header, QPointF(5, 5)), Colors::GrayLightest(), 2));
    EXPECT_TRUE(near(at(shown, face, QPointF(5, 15)), Colors::BlueDisabled(), 2)) << "no code yet";
    EXPECT_GT(count(shown, item("registration_logo"), Colors::BlueDark(), 20), 1000);

    // Nine characters with a blank third arriving in one input event, as a paste does.
    QTest::sendKeyEvent(QTest::Click, window.get(), Qt::Key_unknown, QString("ab cdefgh"), Qt::NoModifier);
    // The result is what cutting to eight characters first gives: "ab cdefgh" becomes "ab cdefg",
    // and dropping the blank then leaves seven letters.
    EXPECT_EQ(field_text(), "ABCDEFG");
    clear_field();
    // Typed key by key, the blank goes as it is typed and the ninth key's letter fits.
    type("ab cdefgh");
    EXPECT_EQ(field_text(), "ABCDEFGH");
    clear_field();
    type("wrongco");
    QTest::keyClick(window.get(), Qt::Key_Return);
    // That nothing happens can only be shown by waiting: a submission would have had this long to
    // bring up the spinner.
    run_events_for(1200ms);
    EXPECT_FALSE(item("validate_spinner")->isVisible()) << "seven characters are not submitted";
    // The d completes the eight characters and the x no longer fits.
    type("dx");
    EXPECT_EQ(field_text(), "WRONGCOD");
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Checked with no wait after Return, since the spinner lasts only until the server's answer
    // arrives.
    EXPECT_TRUE(item("validate_spinner")->isVisible());
    EXPECT_EQ(validate->property("text").toString(), "");
    EXPECT_FALSE(item("customer_code_field")->isEnabled());
    shown = grab("validating.png");
    // Counting over the whole area avoids relying on one fixed point of the spinner being lit at
    // the moment of the grab.
    EXPECT_GT(count(shown, item("validate_spinner"), QColor(242, 242, 242), 30), 10) << "the light spinner";
    EXPECT_TRUE(near(at(shown, face, QPointF(5, 15)), Colors::BlueDisabled(), 2));
    ASSERT_TRUE(eventually_with_events([&] { return item("registration_error")->isVisible(); }));
    auto* error = item("registration_error");
    EXPECT_EQ(error->property("text").toString(),
              "The customer code you entered is invalid. Please try again.");
    shown = grab("rejected.png");
    EXPECT_GT(count(shown, error, Colors::Red(), 60), 40) << "the error line is red";
    EXPECT_FALSE(profile.settings->value(DataStore::customerCodeKey).isValid());

    // This also depends on the field being enabled and focused again after the rejection, as
    // nothing clicks into it.
    clear_field();
    type(code.toLower());
    EXPECT_EQ(field_text(), code);
    EXPECT_TRUE(item("registration_error")->isVisible()) << "the error stays until the next submission";
    click(validate);
    EXPECT_FALSE(item("registration_error")->isVisible());
    EXPECT_TRUE(item("validate_spinner")->isVisible());
    auto* check = item("valid_check");
    ASSERT_TRUE(eventually_with_events([&] { return check->isVisible(); }, 5s));
    EXPECT_FALSE(validate->isVisible());
    EXPECT_FALSE(item("customer_code_field")->isEnabled());
    shown = grab("confirmed.png");
    EXPECT_GT(count(shown, check, Colors::Green(), 40), 300) << "the green check mark";
    // This has to run within 1.5 s of the check mark, and the grab above already uses part of that
    // time.
    EXPECT_FALSE(profile.settings->value(DataStore::customerCodeKey).isValid()) << "stored after 1.5 s";

    ASSERT_TRUE(eventually_with_events([&] { return store->selected_view() == View::Dashboard; }, 15s));
    EXPECT_EQ(profile.settings->value(DataStore::customerCodeKey).toString(), code);
    shown = grab("dashboard.png");
    // The centre of the 900 × 640 window. The splash is stacked above this rectangle and would
    // cover the point if it were still visible.
    EXPECT_TRUE(near(at(shown, item("dashboard"), QPointF(450, 320)), QColor("#204080"), 2));
    // The Loader turns inactive with the change of view and destroys the card, so it must be gone
    // and not merely hidden.
    EXPECT_FALSE(window->findChild<QQuickItem*>("registration_card"));
}

TEST_F(Screens, TheDemoProfilePassesRegistrationAndShowsTheSplashBarOnTheWay) {
    // Set before open(), so the state object finds the code stored from its start.
    profile.settings->set_value(DataStore::customerCodeKey,
                                QString::fromStdString(server.cloud().customer_code));
    open();
    auto* bar = item("splash_bar");
    EXPECT_FALSE(bar->isVisible());
    // Taken while the bar is still hidden, for comparison once it has appeared.
    const QPointF logo_at = item("splash_logo")->mapToScene(QPointF(0, 0));
    ASSERT_TRUE(eventually_with_events([&] { return store->selected_view() == View::Dashboard; }, 15s));
    EXPECT_FALSE(window->findChild<QQuickItem*>("registration_card")) << "no input asked for";
    // The splash stays over the dashboard until its page has loaded; the bar fades in.
    ASSERT_TRUE(item("splash")->isVisible());
    // The grab has to wait for full opacity: a half-faded bar would blend with the background and
    // miss the tolerance of 4.
    ASSERT_TRUE(eventually_with_events([&] { return bar->opacity() == 1.0; }, 2s));
    EXPECT_EQ(item("splash_logo")->mapToScene(QPointF(0, 0)), logo_at) << "the logo kept its place";
    store->update_dashboard_loading_progress(0.5f);
    const QImage shown = grab("splash_bar.png");
    // The probes bracket the end of the filled part at half progress: red at 50 and 97 but not at
    // 150. The last uses the wide tolerance of 40, so even a roughly similar red would fail it.
    EXPECT_TRUE(near(at(shown, bar, QPointF(50, 4)), Colors::Red(), 4))
        << text(at(shown, bar, QPointF(50, 4)));
    EXPECT_TRUE(near(at(shown, bar, QPointF(97, 4)), Colors::Red(), 4));
    EXPECT_FALSE(near(at(shown, bar, QPointF(150, 4)), Colors::Red(), 40));
}

TEST_F(Screens, TheNewVersionBadgeOpensTheUpdateDialogAndItsCloseMarkRemovesIt) {
    open();
    window->setProperty("showBadge", true);
    // A count and not a flag, so that the last check can tell a second request from the first.
    int asked = 0;
    QObject context;
    platform::notification_center_t::default_center().add_observer(
        NotificationNames::showUpdateDialog, nullptr, &context,
        [&](const platform::notification_t&) { ++asked; });
    auto* badge = item("new_version_badge");
    QImage shown = grab("badge.png");
    // In the window's bottom-right corner, red under white text.
    const QPointF corner = badge->mapToScene(QPointF(badge->width(), badge->height()));
    EXPECT_EQ(corner, QPointF(window->width(), window->height()));
    EXPECT_TRUE(near(at(shown, badge, QPointF(2, 2)), Colors::Red(), 2));
    // With a tolerance of 30 this takes red from 220, green from 190 to 250 and blue from 192 to
    // 252, light tints far from the badge's own red.
    EXPECT_GT(count(shown, item("new_version_text"), QColor(250, 220, 222), 30), 20) << "the white text";

    click(item("new_version_text"));
    ASSERT_TRUE(eventually_with_events([&] { return asked == 1; }, 2s));
    EXPECT_TRUE(item("new_version")->isVisible()) << "the badge stays";
    click(item("new_version_close"));
    EXPECT_TRUE(store->is_new_version_dismissed());
    EXPECT_FALSE(item("new_version")->isVisible());
    // Time for a late notification to arrive: the count staying at 1 shows that the click on the
    // close mark did not also ask for the dialog.
    run_events_for(200ms);
    EXPECT_EQ(asked, 1);
}

} // namespace
