// Seen as a user: the loading card over a red picture at each of its steps, checked by item state
// and at the grab's pixels, with clicks reaching the picture through it; and the transport panel
// over a real session model and session player (fake view), clicked on the real window. The
// card's second runs in real time.

#include "app/Views/Colors.hpp"
#include "app/Views/Player/Controls/PlayerControlsModel.hpp"
#include "app/Views/Views.hpp"

#include "app/Classes/player_fixture.hpp"
#include "screen_window.hpp"
#include "src/Classes/qt_wait.hpp"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace player_controls_screens {

using namespace std::chrono_literals;

// Close enough, and says what it saw when not.
testing::AssertionResult close_to(const QColor& seen, const QColor& expected, int tolerance) {
    // Called by its full name: the bare one would find this function and recurse without end.
    if (korvane::test::close_to(seen, expected, tolerance))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "saw " << seen.name().toStdString() << ", expected " << expected.name().toStdString();
}
using korvane::test::colour_of;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::seeks;

// Later siblings are drawn over earlier ones, so the overlay lies on the picture, at the same
// size, and a click it lets through reaches the MouseArea and is counted. The controls start at y
// 440, below the picture's 420, so the two parts never cover each other. The overlay reads the
// stand-alone loading object, and the panel reads the player, which is null until a test sets it.
const char* const scene = R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: win
    required property DataStore dataStore
    property var player: null
    property int picture_clicks: 0
    // What the session player publishes while loading, set by the test.
    property QtObject loading: QtObject {
        property int loading_state: 0
        property real current_bandwidth_mbps: 0
    }
    width: 900
    height: 560
    visible: true
    color: "black"
    Rectangle {
        objectName: "picture"
        width: 900
        height: 420
        color: Qt.rgba(1, 0, 0, 1)
        MouseArea {
            anchors.fill: parent
            onClicked: win.picture_clicks++
        }
    }
    RecordingLoadingOverlay {
        objectName: "overlay"
        width: 900
        height: 420
        player: win.loading
    }
    PlayerControlsView {
        objectName: "controls"
        y: 440
        player: win.player
    }
}
)";

// The store, the session player and its fake view and clocks come from the base fixture, and this
// class puts a window over them. Tests of the card drive set_loading() alone, while tests of the
// panel call open() before show_window().
class PlayerControlsScreen : public korvane::test::PlayerFixture {
protected:
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override { views::install(engine); }
    // The window goes while the store it shows is still whole, then the application state is shut
    // down and freed. The store is null when a test ended before making one.
    void TearDown() override {
        window.reset();
        if (store)
            store->terminate_app();
        store.reset();
    }

    // The window over a state without a session; open() makes one first when the test wants it.
    void show_window() {
        // A store made by open() is kept, since a new one would not have the session the test has
        // just opened.
        if (!store)
            make_store();
        std::string error;
        window = korvane::test::show_scene(engine, scene, store.get(), error);
        ASSERT_TRUE(window) << error;
    }
    // A missing item is recorded as a failure and null is returned, so the test goes on. A null
    // parent searches the whole window.
    QQuickItem* item(const char* name, QQuickItem* under = nullptr) const {
        auto* found =
            korvane::test::find_item(under ? under : window->contentItem(), QString::fromUtf8(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Unlike item(), records no failure for a missing item, so it can be polled and can state that
    // something is absent.
    bool shown(const char* name, QQuickItem* under = nullptr) const {
        auto* found =
            korvane::test::find_item(under ? under : window->contentItem(), QString::fromUtf8(name));
        return found && found->isVisible();
    }
    // Goes through item(), so a missing label is a failure even where the expected text is empty.
    QString text(const char* name, QQuickItem* under = nullptr) const {
        auto* found = item(name, under);
        return found ? found->property("text").toString() : QString();
    }
    QImage grab(const char* file = nullptr) {
        QImage image = korvane::test::grab_window(*window, file);
        EXPECT_FALSE(image.isNull()) << "no frame drawn";
        return image;
    }
    // The brightest pixel of the item's box: the colour of the text or glyph drawn there.
    static QColor brightest(const QImage& image, QQuickItem* item) {
        // The invalid colour has all channels at zero, so a missing item reads as black and fails
        // the comparison with a light colour.
        if (!item)
            return {};
        // The aligned rectangle takes in the partly covered pixels at the edges of a fractional
        // box. Cutting it to the image keeps pixel() within bounds, and a box wholly outside
        // leaves nothing to visit and gives black.
        const QRect box =
            item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() & image.rect();
        QColor best(0, 0, 0);
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = colour_of(image.pixel(x, y));
                // Brightness is the sum of the channels. The smoothed edges of a letter are mixed
                // with the dark ground, so the greatest sum is found where the stroke covers the
                // pixel: white gives 765, a ground of (27, 27, 27) just 81. It works only for
                // drawing lighter than what is behind it.
                if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                    best = c;
            }
        return best;
    }
    // Goes through the real window at the item's centre, so an item that is covered or disabled
    // does not get the click. The events run afterwards let the bindings settle before the test
    // reads them.
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        const QPointF centre(target->width() / 2, target->height() / 2);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
        run_events_for(20ms);
    }
    void set_loading(int state, double mbps = 0) {
        QObject* loading = window->property("loading").value<QObject*>();
        // Set before the state, so that the step the new state begins already has its figure. A
        // call without one puts it back to 0.
        loading->setProperty("current_bandwidth_mbps", mbps);
        loading->setProperty("loading_state", state);
    }
};

// Walks the loading state from 0 to 4. The grabs check that the colours really drawn agree with
// what the items say of themselves.
TEST_F(PlayerControlsScreen, TheCardShowsEachStepThenBothDoneForASecondAndLetsClicksThrough) {
    show_window();
    QQuickItem* card = item("loading_card");
    ASSERT_TRUE(card);
    QQuickItem* playlists = item("playlists_row");
    QQuickItem* video = item("video_row");
    ASSERT_TRUE(playlists && video);
    // Black at 88 % over the red picture, which the card's shadow darkens beneath it.
    const QColor blended(17, 0, 0);

    // Set up (0) and manifest received (1) look the same.
    for (int state : {0, 1}) {
        SCOPED_TRACE(state);
        set_loading(state);
        const QImage image = grab("loading_card_start.png");
        EXPECT_TRUE(card->isVisible());
        EXPECT_EQ(text("loading_title"), "Loading recording...");
        EXPECT_TRUE(close_to(brightest(image, item("loading_title")), Colors::White(), 20));
        // Black at 88 % would leave 255 * 0.12, about 31, of a plain red. The 17 expected is lower
        // because the shadow has already darkened the red under the card.
        EXPECT_TRUE(
            close_to(korvane::test::colour_at(image, card, QPointF(card->width() - 12, 12)), blended, 8));
        // Both rows name their parts alike, so each lookup is limited to its row.
        EXPECT_TRUE(shown("spinner", playlists));
        EXPECT_TRUE(close_to(brightest(image, item("label", playlists)), Colors::White(), 20));
        EXPECT_TRUE(shown("waiting_icon", video));
        EXPECT_TRUE(close_to(brightest(image, item("waiting_icon", video)), Colors::GrayMedium(), 20));
        EXPECT_TRUE(close_to(brightest(image, item("label", video)), Colors::GrayMedium(), 20))
            << "grey text";
        EXPECT_FALSE(shown("trailing", video));
    }
    // The card takes no clicks: the picture beneath gets them.
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
    run_events_for(20ms);
    // Exactly one: the click went through the card and was not counted twice.
    EXPECT_EQ(window->property("picture_clicks").toInt(), 1);

    // State 2 ends the playlists' step and begins the video's. The second decimal is there to be
    // dropped: 12.34 is shown as "12.3 Mbps".
    set_loading(2, 12.34);
    {
        const QImage image = grab("loading_card_video.png");
        EXPECT_TRUE(shown("done_icon", playlists));
        EXPECT_TRUE(close_to(brightest(image, item("done_icon", playlists)), Colors::Green(), 20));
        EXPECT_EQ(text("trailing", playlists), "Done");
        EXPECT_TRUE(close_to(brightest(image, item("trailing", playlists)), Colors::Green(), 20));
        EXPECT_TRUE(shown("spinner", video));
        EXPECT_TRUE(close_to(brightest(image, item("label", video)), Colors::White(), 20));
        EXPECT_EQ(text("trailing", video), "12.3 Mbps");
        EXPECT_TRUE(close_to(brightest(image, item("trailing", video)), Colors::GrayLight(), 20));
    }

    set_loading(3);
    // Taken after the state is set, by which time the card's second may have begun. The bound of
    // 950 ms allows 50 for that gap.
    const auto ready = std::chrono::steady_clock::now();
    {
        const QImage image = grab("loading_card_done.png");
        // The card must still be there after the grab, as the hiding waits for the second to pass.
        EXPECT_TRUE(card->isVisible());
        EXPECT_TRUE(shown("done_icon", video));
        EXPECT_EQ(text("trailing", video), "Done");
        EXPECT_TRUE(close_to(brightest(image, item("trailing", video)), Colors::Green(), 20));
    }
    // Only the later side is limited here, by 3 s. The check after it catches a card that goes too
    // early.
    ASSERT_TRUE(eventually_with_events([&] { return !card->isVisible(); }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - ready, 950ms) << "both done for a second";
    {
        // Grabbed where the card's middle was: the full red shows that neither the card nor its
        // shadow is left.
        const QImage image = grab();
        EXPECT_TRUE(
            close_to(korvane::test::colour_at(image, card, QPointF(card->width() / 2, card->height() / 2)),
                     QColor(255, 0, 0), 8))
            << "nothing drawn over the picture";
    }
    // Loading again shows the card with the video step spinning.
    set_loading(2);
    // Checked with no wait: the card comes back as soon as the state leaves 3.
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(shown("spinner", video));
    // State 4 hides the card at once, without the second that state 3 gives it.
    set_loading(4);
    EXPECT_FALSE(card->isVisible()) << "the player went";
}

// The window is shown before it is given the player, so the panel is seen to be absent first and
// then to appear through its binding. Each button is then judged by what it does to the player or
// the view, and not just by its look.
TEST_F(PlayerControlsScreen, ThePanelsButtonsDriveTheSessionPlayerAndLockEachOther) {
    clocks.available = 100;
    open();
    show(0);
    view().calibrated = true;
    show_window();
    EXPECT_FALSE(shown("transport_row")) << "no panel without a player";
    window->setProperty("player", QVariant::fromValue<QObject*>(player));
    ASSERT_TRUE(eventually_with_events([&] { return shown("transport_row"); }, 2s));
    QQuickItem* controls = item("controls");
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->width(), 470);
    QQuickItem* slot = item("SliderSlot");
    ASSERT_TRUE(slot);
    EXPECT_GT(slot->width(), 200) << "the slider takes what the labels leave";

    {
        const QImage image = grab("transport_panel.png");
        EXPECT_TRUE(close_to(korvane::test::colour_at(image, item("position_row"), QPointF(3, 3)),
                             QColor(27, 27, 27), 3));
        EXPECT_TRUE(close_to(brightest(image, item("duration_label")), Colors::White(), 20));
        // Grey is the glyph's colour while its dialog is closed. It turns white when the dialog is
        // open.
        EXPECT_TRUE(close_to(brightest(image, item("tracking_glyph")), Colors::GrayMedium(), 20));
    }

    // Two rounds flip the state and flip it back, so both glyphs are seen whichever state the
    // player starts in. The glyph offers the opposite action: a player that was playing is now
    // paused and shows the play glyph.
    for (int i = 0; i < 2; ++i) {
        const bool playing = player->is_playing();
        click(item("play_button"));
        EXPECT_NE(player->session_player()->is_playing(), playing);
        EXPECT_EQ(text("play_glyph"),
                  QString(QChar(playing ? PlayerControlsModel::play : PlayerControlsModel::pause)));
    }

    struct jump_t {
        const char* button;
        float by;
    };
    for (const auto& jump : {jump_t{"rewind10_button", -10}, jump_t{"rewind5_button", -5},
                             jump_t{"forward5_button", 5}, jump_t{"forward10_button", 10}}) {
        SCOPED_TRACE(jump.button);
        // Each jump starts from 50 again, so the results do not add up, and the longest one back
        // lands on 40, clear of the start.
        player->session_player()->seekTo(50, false);
        // Copied after the test's own seek, so that seek is counted in it and the click has to add
        // exactly one more.
        const auto before = seeks(clocks.last());
        click(item(jump.button));
        const auto made = seeks(clocks.last());
        ASSERT_EQ(made.size(), before.size() + 1);
        // The target is absolute: rewinding by 10 from 50 must seek to 40, and not to -10.
        EXPECT_NEAR(made.back().seconds, 50 + jump.by, 0.001);
    }

    // The tracking dialog locks the camera and the bird view until it is closed again.
    click(item("tracking_button"));
    EXPECT_TRUE(player->is_tracking_dialog_shown());
    {
        const QImage image = grab("transport_panel_tracking.png");
        EXPECT_TRUE(close_to(brightest(image, item("tracking_glyph")), Colors::White(), 20));
        // A disabled glyph is drawn at four tenths of its grey. Multiplying before the integer
        // division loses less than one level: 128 gives 512 / 10 = 51.
        const int dim = Colors::GrayMedium().red() * 4 / 10;
        EXPECT_TRUE(close_to(brightest(image, item("camera_glyph")), QColor(dim, dim, dim), 12))
            << "disabled";
    }
    // Both clicks land on disabled buttons and must change neither the dialog nor the view.
    click(item("camera_button"));
    click(item("birdview_button"));
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_FALSE(view().birdview);
    // The tracking button is not locked by its own dialog, as it is the way to close it.
    click(item("tracking_button"));
    EXPECT_FALSE(player->is_tracking_dialog_shown());

    // The camera button answers again, which shows that closing the tracking dialog released the
    // lock.
    click(item("camera_button"));
    EXPECT_TRUE(player->is_camera_dialog_shown());
    click(item("camera_button"));
    EXPECT_FALSE(player->is_camera_dialog_shown());

    // The lock works the other way too: while the bird view is on, the tracking button takes no
    // click.
    click(item("birdview_button"));
    EXPECT_TRUE(view().birdview);
    click(item("tracking_button"));
    EXPECT_FALSE(player->is_tracking_dialog_shown()) << "locked while the bird view shows";
    {
        const QImage image = grab();
        EXPECT_TRUE(close_to(brightest(image, item("birdview_glyph")), Colors::White(), 20));
    }
    // The bird view's own button stays enabled while it shows, so a second click turns it off.
    click(item("birdview_button"));
    EXPECT_FALSE(view().birdview);
}

} // namespace player_controls_screens
