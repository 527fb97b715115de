// Input on the real window: QTest's mouse and key events and synthetic wheel and pinch events
// reach the view's core controller, its key flags and its delegates; what they change is read
// back from the view's transform, its controller and the notification centre.

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "Classes/VulkanGraphics.hpp"
#include "Joystick/JoystickService.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "renderer/shapes/label.hpp"
#include "renderer/shapes/text_data.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/qt_vulkan_test.hpp"
#include "support/virtual_joystick.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace view_host_test;
using transform_t = Coordinates::PlayerViewTransform;
using korvane::test::eventually_with_events;

// Drives a player view shown in a real window with mouse, wheel, pinch, key and gamepad input, and
// checks what the controller, the transform and the noting delegates hold afterwards. The fixture
// builds the view suspended, so animation advances when a test calls draw_once, while click, hold
// and settings effects need the event loop to run. Input handlers often change a target or a flag
// at once and the picture follows at later refreshes, so tests read either the motion state or the
// transform. These counters note the gesture callbacks.
struct noted_gestures_t : PlayerViewGestureDelegate {
    int two_finger_taps = 0;
    int pan_starts = 0;
    int long_presses = 0;
    void onTwoFingerTapInPlayerView() override { ++two_finger_taps; }
    void onBeginPanInPlayerView() override { ++pan_starts; }
    void onLongPressInPlayerView() override { ++long_presses; }
};

// Keeps the key code rather than the event pointer, because the events the tests send live on the
// stack and are gone once the send returns. Forwarded wheel events are just counted.
struct noted_keys_t : PlayerViewKeyDownDelegate {
    std::vector<int> keys;
    int scrolls = 0;
    void playerViewKeyDown(QKeyEvent* event) override { keys.push_back(event->key()); }
    void scrollWheel(QWheelEvent*) override { ++scrolls; }
};

// Waits while events are processed.
void spin(std::chrono::milliseconds time) {
    // The deadline is a minimum: the last pass may run a few milliseconds past it. Click and hold
    // timers fire while events are processed, so a plain sleep in place of this function would
    // never let them expire.
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        // Returns early when nothing is pending, hence the short sleep after it, which keeps the
        // wait from spinning the processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gives each test a fresh view with gestures allowed, already prepared and drawn once. Tests that
// need another configuration call make_view again, which replaces the view and window but keeps
// the delegates, their counts and the refresh clock.
class PlayerViewInput : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override {
        make_view(true);
        // The notification is copied into taps, so a test can look at it long after the callback.
        // The callback holds this fixture's address, so the observer must be taken off before the
        // fixture ends.
        tap_observer = platform::notification_center_t::default_center().add_observer(
            GLPlayerViewItem::tap_event_notification, nullptr, &context,
            [this](const platform::notification_t& n) { taps.push_back(n); });
    }
    void TearDown() override {
        // First of all, so that nothing posted while the view and window go away can still append
        // to taps. The view is released before the window that shows it, as in make_view.
        platform::notification_center_t::default_center().remove_observer(tap_observer);
        view.reset();
        window.reset();
        graphics_test::TearDown();
    }

    // Builds the view in a fixed order: configure, suspend, show, prepare, focus, draw. An ASSERT
    // in here leaves just this function, so a test that calls it directly wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void make_view(bool allow_gestures, bool is_ptz = false, float distortion = 0) {
        view.reset();
        window.reset();
        GLPlayerView::config_t config;
        config.renderer_delegate = &delegate;
        config.gesture_delegate = &gestures;
        config.allow_gestures = allow_gestures;
        config.is_ptz = is_ptz;
        config.distortion = distortion;
        view = std::make_unique<GLPlayerViewItem>(config);
        view->setKeyDownDelegate(&keys);
        // Comes before the window is shown, so that refreshes come from draw_once alone and a test
        // decides when animation moves.
        view->suspend();
        ASSERT_NO_THROW(window = shown_window_for(*view));
        view->prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, false,
                              std::nullopt);
        // Key events sent to the window are delivered to the item with active focus; without this
        // the key tests would reach no view.
        view->forceActiveFocus();
        // One drawn refresh fits the view to the item's size.
        draw_once();
    }

    // Performs one complete refresh: supplies a picture for every camera stream, then renders at a
    // timestamp the given interval after the last one. Longer intervals make animations take
    // larger steps.
    void draw_once(double interval = 1 / 60.0) {
        const std::size_t streams = view->getCppView()->calibrated_view.transform().read(
            [](const transform_t& t) { return t.camera_count(); });
        // Pictures are made on first need and reused by later refreshes and later views. Their
        // greys differ by stream: 60 for the first, 100 for the second, 140 for the third.
        while (pictures.size() < streams)
            pictures.push_back(
                std::make_shared<grey_frame_t>(device(), pool, std::uint8_t(60 + 40 * pictures.size())));
        // The video time stays at one second for every call, so a change in the picture's
        // placement comes from input or animation and not from playback.
        view->consumeVideo(NewScrubber::frames_type(pictures.begin(), pictures.end()),
                           korvane::time_point_t::from_seconds(1.0), std::nullopt);
        delegate.answers = {true};
        // The clock is advanced before use, so the first refresh is at 100 + 1/60 s. It is not
        // reset by make_view, which keeps timestamps rising across views.
        view->renderWithTimestamp(next_time += interval);
    }

    // The shared pointer made here is gone on return, so the reference lasts only as long as the
    // view keeps its UI object. Fetch it again after make_view instead of holding on to it.
    korvane::player_view_ui_t& ui() const {
        return std::dynamic_pointer_cast<PlayerViewUI>(view->getCppViewUI())->controller();
    }
    // Returns a copy taken inside the locked read. Tests can compare it with a later one, or apply
    // a movement to it to predict a result, without touching the view.
    transform_t transform() const {
        return view->getCppView()->calibrated_view.transform().read([](const transform_t& t) { return t; });
    }
    // Needs a prepared view, since the result of getPTZ is dereferenced unchecked. The first
    // component is the one a sideways drag changes, the second the one it should leave nearly
    // alone.
    glm::vec3 ptz() const {
        const auto p = view->getPTZ();
        return {(*p)[0], (*p)[1], (*p)[2]};
    }
    // Sends the event synchronously, so its immediate effects can be read on return. Pixels are a
    // touchpad's distance and angle is in eighths of a degree, so 120 means 15 degrees.
    void send_wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers,
                    Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        const QPointF at(160, 90);
        QWheelEvent event(at, window->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    // Moves in equal steps and ends exactly on the target: (100, 90) to (220, 90) in 12 steps
    // advances 10 pixels at a time. Multiplying before dividing keeps rounding errors from adding
    // up.
    void mouse_drag(QPoint from, QPoint to, int steps) {
        QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(window.get(), from + (to - from) * i / steps);
            // Lets time pass between moves, so that the drag has a measurable velocity instead of
            // all its steps falling on one instant.
            spin(std::chrono::milliseconds(5));
        }
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to);
    }

    scripted_delegate_t delegate;
    noted_gestures_t gestures;
    noted_keys_t keys;
    QObject context;
    platform::notification_center_t::observer_id_t tap_observer = 0;
    std::vector<platform::notification_t> taps;
    my_vulkan::command_pool_t pool{device().get(), device().graphics_queue()};
    // Declared after the pool the frames are made with, so they are destroyed before it.
    std::vector<korvane::frame_ptr_t<VkDescriptorImageInfo>> pictures;
    std::unique_ptr<QQuickWindow> window;
    // Declared after the delegates whose addresses its configuration holds, so that they outlive
    // it even without TearDown.
    std::unique_ptr<GLPlayerViewItem> view;
    double next_time = 100;
};

TEST_F(PlayerViewInput, AClickWaitsForADoubleClickOnlyInTapModesZeroAndOne) {
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Mode 2: the marker is there at once, and the click is announced with the item's point.
    view->setTapMode(2);
    EXPECT_FALSE(view->clickWaitsForDoubleClick());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_TRUE(ui().has_annotations());
    // The marker above is there when the click returns, but the announcement is waited for with
    // the event loop running.
    ASSERT_TRUE(eventually_with_events([&] { return taps.size() == 1; }));
    EXPECT_FLOAT_EQ(taps[0].user_info.value("x").toFloat(), 100);
    EXPECT_FLOAT_EQ(taps[0].user_info.value("y").toFloat(), 60);
    EXPECT_EQ(taps[0].user_info.value("sender").value<QObject*>(), view.get());
    // The item is passed on as a QObject in the user info and as a GLPlayerView here. With several
    // base classes these addresses may differ, so the cast picks the base that is compared.
    EXPECT_EQ(taps[0].sender, static_cast<const GLPlayerView*>(view.get())) << "as the players hold the view";

    // Mode 0: the tap comes once the double-click interval is over.
    view->setTapMode(0);
    EXPECT_TRUE(view->clickWaitsForDoubleClick());
    taps.clear();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(100, 60));
    // Well inside the interval. The next wait then goes past its end: with an interval of 400 ms
    // the checks fall at about 133 ms and 633 ms after the click.
    spin(std::chrono::milliseconds(interval / 3));
    EXPECT_TRUE(taps.empty()) << "the click waits for a second one";
    spin(std::chrono::milliseconds(interval + 100));
    EXPECT_EQ(taps.size(), 1u);

    // A double click: one double tap (the view zooms in), no tap.
    taps.clear();
    // The zoom target is compared rather than the scale, because the double tap sets it at once
    // while the scale follows at refreshes, and none is drawn here.
    const float target = ui().motion().zoom_target;
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, QPoint(160, 90));
    // Outlasts the double-click interval, so a single tap wrongly left pending by either click
    // would have been announced by now.
    spin(std::chrono::milliseconds(interval + 100));
    EXPECT_TRUE(taps.empty());
    EXPECT_GT(ui().motion().zoom_target, target * 1.5f);
}

TEST_F(PlayerViewInput, GlobalModesAnnounceEachChangeOnce) {
    std::vector<std::string> notices;
    // A functor connected without a context object runs directly in the emitting call, so the list
    // records the true order of the two signals.
    QObject::connect(view.get(), &GLPlayerViewItem::willChangeValueForKey,
                     [&](const QString& key) { notices.push_back("will " + key.toStdString()); });
    QObject::connect(view.get(), &GLPlayerViewItem::didChangeValueForKey,
                     [&](const QString& key) { notices.push_back("did " + key.toStdString()); });
    view->setGlobalTapMode(4);
    EXPECT_EQ(notices, (std::vector<std::string>{"will tapMode", "did tapMode"}));
    EXPECT_EQ(view->getGlobalTapMode(), 4);
    EXPECT_EQ(ui().tap_mode(), korvane::tap_mode_t::polygon);
    EXPECT_FALSE(view->clickWaitsForDoubleClick()) << "the double click is gone in the shape modes";
    notices.clear();
    view->setGlobalDragMode(2);
    EXPECT_EQ(notices, (std::vector<std::string>{"will dragMode", "did dragMode"}));
    EXPECT_EQ(view->getGlobalDragMode(), 2);
    // An unknown tap mode is stored but leaves the controller and the double click alone.
    view->setTapMode(9);
    EXPECT_EQ(view->tapMode(), 9);
    // Both checks see what mode 4 left behind, not defaults: the polygon mode and no waiting for a
    // second click.
    EXPECT_EQ(ui().tap_mode(), korvane::tap_mode_t::polygon);
    EXPECT_FALSE(view->clickWaitsForDoubleClick());
}

TEST_F(PlayerViewInput, ADragPansThePictureUnlessPanningIsOff) {
    const glm::vec3 before = ptz();
    mouse_drag(QPoint(100, 90), QPoint(220, 90), 12);
    EXPECT_EQ(gestures.pan_starts, 1);
    const glm::vec3 after = ptz();
    EXPECT_NE(after.x, before.x) << "dragging sideways turns the view";
    // Compared with the pan rather than with zero: a horizontal drag may tilt the view slightly,
    // but by less than a tenth of the turn.
    EXPECT_LT(std::abs(after.y - before.y), 0.1f * std::abs(after.x - before.x));
    EXPECT_FALSE(ui().motion().panning);
    EXPECT_TRUE(taps.empty()) << "a drag is no click";

    view->options().panDisabled = true;
    // No refresh is drawn between here and the comparison, so a flick left from the first drag
    // cannot move the picture and exact equality can be asked for.
    const glm::vec3 held = ptz();
    mouse_drag(QPoint(100, 90), QPoint(220, 90), 6);
    EXPECT_EQ(gestures.pan_starts, 1) << "not even the pan-start notice";
    EXPECT_EQ(ptz(), held);
}

TEST_F(PlayerViewInput, TheFirstPanStepCountsFromThePressAndItsVelocityFromThePositions) {
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::duration d) { return std::chrono::duration<float>(d).count(); };
    // Once on a fresh view, once after an earlier drag: its steps lie further back than the press.
    for (const char* round : {"first drag", "after a drag"}) {
        // The controller's own press time is not visible, so clock readings on both sides of the
        // press and of the step bracket it. The shortest possible dt is before_step minus
        // after_press, the longest after_step minus before_press.
        const auto before_press = clock::now();
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(100, 90));
        const auto after_press = clock::now();
        // Makes the two candidate starting times easy to tell apart: counted from the press, the
        // step's dt is at least 180 ms; counted from the start of the pan it would be near 30 ms
        // and fail the lower bound.
        spin(std::chrono::milliseconds(150));
        QTest::mouseMove(window.get(), QPoint(130, 90));
        ASSERT_TRUE(ui().motion().panning) << round;
        EXPECT_EQ(ui().motion().velocity_average._counter, 0) << round << ": the start is no step";
        // Taken after the pan has started and before its first step, so both pointer positions are
        // converted with the mapping in force when that step is made.
        const transform_t t = transform();
        const glm::vec3 from =
            t.to<korvane::coordinates::Viewport>(korvane::coordinates::user_interface(130, 90));
        const glm::vec3 to =
            t.to<korvane::coordinates::Viewport>(korvane::coordinates::user_interface(190, 90));
        spin(std::chrono::milliseconds(30));
        const auto before_step = clock::now();
        QTest::mouseMove(window.get(), QPoint(190, 90));
        const auto after_step = clock::now();

        // The step's dt is all the controller has fed its velocity average so far.
        const auto average = ui().motion().velocity_average;
        // The counter holds the total time fed to the average. With a single step fed, it is that
        // step's dt, and the average times it gives back the distance.
        const float dt = average._counter;
        EXPECT_GE(dt, seconds(before_step - after_press) - 1e-3f) << round;
        EXPECT_LE(dt, seconds(after_step - before_press) + 1e-3f) << round;
        // The velocity is the step's distance over that time.
        const glm::vec2 distance = average.value() * dt;
        // Guards the relative tolerance on the next line, which would shrink to nothing if the two
        // positions mapped to the same point.
        EXPECT_GT(std::abs(to.x - from.x), 0.01f);
        EXPECT_NEAR(distance.x, to.x - from.x, 1e-4f * std::abs(to.x - from.x)) << round;
        // An absolute tolerance, because both pointer positions have the same height and the
        // expected distance is about zero.
        EXPECT_NEAR(distance.y, to.y - from.y, 1e-5f) << round;
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(190, 90));
        spin(std::chrono::milliseconds(50));
    }
}

TEST_F(PlayerViewInput, AReleasedPanFlicksOnUnlessThePointerRestedFirst) {
    struct case_t {
        std::chrono::milliseconds rest;
        int step;
        bool flicks;
    };
    // The second drag goes back the way the first went.
    for (const case_t c : {case_t{std::chrono::milliseconds(300), 20, false}, case_t{{}, -20, true}}) {
        const glm::vec3 start = ptz();
        // Starts on the side that leaves room for six steps of 20 pixels: the first drag runs from
        // 60 to 180, the second from 260 to 140.
        const QPoint from(c.step > 0 ? 60 : 260, 90);
        const QPoint to = from + QPoint(6 * c.step, 0);
        QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 6; ++i) {
            QTest::mouseMove(window.get(), from + QPoint(i * c.step, 0));
            spin(std::chrono::milliseconds(5));
        }
        // Read before the rest, while the average still holds the drag's speed; it is the
        // yardstick for the flick velocity taken at release.
        const glm::vec2 moving = ui().motion().velocity_average.value();
        spin(c.rest);
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to);
        // A copy, since the refreshes below change the live motion state.
        const auto released = ui().motion();
        EXPECT_FALSE(released.panning);
        EXPECT_EQ(released.flick_strength, 1);
        // Dividing by the drag's own velocity makes the limits independent of machine speed: above
        // 0.3 counts as a flick, below 0.1 as a pointer that had come to rest.
        const float ratio = glm::length(released.flick_velocity) / glm::length(moving);
        if (c.flicks) {
            EXPECT_GT(ratio, 0.3f) << "the flick carries the drag's velocity";
            EXPECT_GT(glm::dot(released.flick_velocity, moving), 0) << "and its direction";
        } else
            EXPECT_LT(ratio, 0.1f) << "the rest decayed the velocity";

        // The refreshes after the release carry the picture on the way it was dragged, until it
        // stops (the flick decays, or the view's limits take its velocity).
        const float dragged = ptz().x - start.x;
        const float at_release = ptz().x;
        glm::vec3 previous = ptz();
        // At most 30 refreshes, leaving early once a refresh moves the picture by less than a
        // millionth. A picture still moving after them is caught by the last check of the round.
        for (int i = 0; i < 30; ++i) {
            // Refreshes of the longest animation step the view takes.
            draw_once(GLPlayerViewItem::max_animation_step);
            if (glm::length(ptz() - previous) < 1e-6f)
                break;
            previous = ptz();
        }
        // Signed, like dragged, so their quotient is positive when the picture goes on in the
        // drag's direction. A drag of -0.4 followed by -0.04 gives 0.1 and passes as a flick;
        // +0.04 would give -0.1 and fail.
        const float coasted = ptz().x - at_release;
        if (c.flicks)
            EXPECT_GT(coasted / dragged, 0.05f) << "coasted " << coasted << " after a drag of " << dragged;
        else
            EXPECT_LT(std::abs(coasted / dragged), 0.05f)
                << "coasted " << coasted << " after a drag of " << dragged;
        const glm::vec3 stopped = ptz();
        draw_once(GLPlayerViewItem::max_animation_step);
        EXPECT_LT(glm::length(ptz() - stopped), 1e-6f) << "the picture comes to rest";
    }
}

TEST_F(PlayerViewInput, PressAndHoldIsALongPressAndNoClick) {
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(100, 90));
    spin(std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 200));
    EXPECT_EQ(gestures.long_presses, 1);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(100, 90));
    EXPECT_EQ(gestures.long_presses, 2) << "its end is a change too";
    // A tap held back for a possible second click would have arrived by the end of this wait.
    spin(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100));
    EXPECT_TRUE(taps.empty());
}

TEST_F(PlayerViewInput, WheelZoomsShiftWheelDragsAndControlWheelIsForwarded) {
    const float scale = transform().surface_scale();
    send_wheel({}, QPoint(0, 120), Qt::NoModifier);
    // A notch is 15 degrees: a zoom by 1.01^15 about the pointer, at the controller's fast rate.
    EXPECT_NEAR(ui().motion().zoom_target / scale, std::pow(1.01f, 15.0f), 1e-3f);
    // The wheel sets a target, and refreshes bring the scale there. Six are enough to come within
    // a thousandth of the factor, about 1.161.
    for (int i = 0; i < 6; ++i)
        draw_once();
    EXPECT_NEAR(transform().surface_scale() / scale, std::pow(1.01f, 15.0f), 1e-3f);

    // Shift: a drag of (0.1, -0.2) viewport units from the centre for touchpad points (10, 20).
    transform_t expected = transform();
    expected.translate_surface(
        {glm::vec2(0.0f), glm::vec2(0.1f, -0.2f), Coordinates::translation_t::kind_t::drag});
    send_wheel(QPoint(10, 20), QPoint(10, 20), Qt::ShiftModifier);
    const transform_t shifted = transform();
    // Exact equality works because the same translation was applied to a copy of the same starting
    // transform. No refresh is needed: a shift drag acts within the event.
    EXPECT_EQ(shifted.view_state().pan_tilt, expected.view_state().pan_tilt);
    EXPECT_EQ(shifted.view_state().surface_offset, expected.view_state().surface_offset);
    EXPECT_EQ(shifted.surface_scale(), expected.surface_scale());

    // Exactly control: only the key-down delegate hears it.
    send_wheel({}, QPoint(0, 120), Qt::ControlModifier);
    EXPECT_EQ(keys.scrolls, 1);
    EXPECT_EQ(transform().surface_scale(), shifted.surface_scale());
    send_wheel({}, QPoint(0, 120), Qt::ControlModifier | Qt::ShiftModifier);
    // Still one: with shift added the modifiers are no longer exactly control, so the delegate is
    // not called.
    EXPECT_EQ(keys.scrolls, 1);

    // Momentum: the controller's momentum zoom takes it.
    const float zoom_speed = ui().motion().zoom_speed;
    // An angle of 16 is two degrees. The speed is compared before any refresh, as refreshes may
    // change it.
    send_wheel({}, QPoint(0, 16), Qt::NoModifier, Qt::ScrollMomentum);
    EXPECT_NE(ui().motion().zoom_speed, zoom_speed);
}

TEST_F(PlayerViewInput, PinchZoomsByTheMagnification) {
    const float scale = transform().surface_scale();
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(160, 90), QPointF(160, 90), window->mapToGlobal(QPointF(160, 90)), 0.1,
                              QPointF(), 1);
    QCoreApplication::sendEvent(view.get(), &pinch);
    // A magnification of 0.1 counts as five zoom units, a factor of 1.01^5 or about 1.051.
    EXPECT_NEAR(ui().motion().zoom_target / scale, std::pow(1.01f, 5.0f), 1e-4f);
    for (int i = 0; i < 6; ++i)
        draw_once();
    EXPECT_NEAR(transform().surface_scale() / scale, std::pow(1.01f, 5.0f), 1e-4f);
}

TEST_F(PlayerViewInput, KeysHoldFlagsAndOthersGoToTheDelegate) {
    // Pairs a key with the flag it holds, as a pointer to member, so one loop can check press and
    // release for them all. Plus and equal share a flag, as do minus and underscore.
    struct case_t {
        Qt::Key key;
        QString text;
        bool PTZMovement::keys_t::*flag;
    };
    const std::vector<case_t> cases{
        {Qt::Key_Left, {}, &PTZMovement::keys_t::left},
        {Qt::Key_Right, {}, &PTZMovement::keys_t::right},
        {Qt::Key_Up, {}, &PTZMovement::keys_t::up},
        {Qt::Key_Down, {}, &PTZMovement::keys_t::down},
        {Qt::Key_Plus, "+", &PTZMovement::keys_t::zoom_in},
        {Qt::Key_Equal, "=", &PTZMovement::keys_t::zoom_in},
        {Qt::Key_Minus, "-", &PTZMovement::keys_t::zoom_out},
        {Qt::Key_Underscore, "_", &PTZMovement::keys_t::zoom_out},
    };
    for (const auto& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        QCoreApplication::sendEvent(window.get(), &press);
        EXPECT_TRUE(view->keyFlags().*c.flag) << c.key;
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier, c.text);
        QCoreApplication::sendEvent(window.get(), &release);
        EXPECT_FALSE(view->keyFlags().*c.flag) << c.key;
    }
    EXPECT_TRUE(keys.keys.empty());

    // A repeat changes nothing; other keys go to the delegate, their release does not.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(window.get(), &repeat);
    // The left key was released in the loop above, so a repeat that was treated as a press would
    // show up here as a set flag.
    EXPECT_FALSE(view->keyFlags().left);
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_EQ(keys.keys, std::vector<int>{Qt::Key_A});

    // The shift key and held arrows give the virtual view's speeds.
    QTest::keyPress(window.get(), Qt::Key_Left);
    // Half speed for an arrow alone; shift held with it doubles that to 1.
    EXPECT_FLOAT_EQ(view->getPTZMovement().x, 0.5f);
    QTest::keyPress(window.get(), Qt::Key_Shift);
    EXPECT_FLOAT_EQ(view->getPTZMovement().x, 1.0f);
    QTest::keyRelease(window.get(), Qt::Key_Shift);
    QTest::keyRelease(window.get(), Qt::Key_Left);
    EXPECT_EQ(view->getPTZMovement(), glm::vec3(0.0f));
    // The one entry is the A key from above; neither shift nor the arrows added to it.
    EXPECT_EQ(keys.keys.size(), 1u) << "modifiers are not forwarded";
}

TEST_F(PlayerViewInput, HeldKeysMoveThePictureAtEachRefreshAndSensitivitiesFollowTheSettings) {
    const auto settings = platform::settings_store_t::shared();
    // The store is shared, so a value left in it would spoil the zero expected below. The key is
    // removed again once the test is done with it.
    settings->remove("livestream_keyboard_pan_sensitivity");
    view->fetchSensitivityValues();
    EXPECT_EQ(view->sensitivities().keyboard, glm::vec3(0.0f));
    QTest::keyPress(window.get(), Qt::Key_Left);
    const glm::vec3 before = ptz();
    for (int i = 0; i < 10; ++i)
        draw_once();
    EXPECT_NE(ptz().x, before.x) << "the left key turns the view";
    QTest::keyRelease(window.get(), Qt::Key_Left);
    const glm::vec3 held = ptz();
    draw_once();
    // One refresh after the release moves nothing: unlike a drag, a held key leaves no momentum.
    EXPECT_NEAR(ptz().x, held.x, 1e-6f);

    settings->set_value("livestream_keyboard_pan_sensitivity", 1.0f);
    // The view picks up a changed setting by itself, but through the event loop, so the new value
    // is waited for rather than fetched.
    ASSERT_TRUE(eventually_with_events([&] { return view->sensitivities().keyboard.x == 1.0f; }));
    QTest::keyPress(window.get(), Qt::Key_Left);
    // Sensitivity is an exponent: 0 leaves the speed at 0.5, and 1 multiplies it by e to about
    // 1.359.
    EXPECT_FLOAT_EQ(view->getPTZMovement().x, 0.5f * std::exp(1.0f));
    QTest::keyRelease(window.get(), Qt::Key_Left);
    settings->remove("livestream_keyboard_pan_sensitivity");

    // The plus key zooms in about the centre.
    const float scale = transform().surface_scale();
    QTest::keyPress(window.get(), Qt::Key_Plus, Qt::NoModifier);
    for (int i = 0; i < 10; ++i)
        draw_once();
    QTest::keyRelease(window.get(), Qt::Key_Plus, Qt::NoModifier);
    EXPECT_GT(transform().surface_scale(), scale);
}

TEST_F(PlayerViewInput, JoystickZoomButtonsFollowTheZoomStepGainSetting) {
    const auto settings = platform::settings_store_t::shared();
    const QString key = GLPlayerViewItem::zoom_step_gain_key;
    // A pad of the default mapping: button 6 zooms by 1.01, button 7 by 0.98.
    korvane::test::virtual_joystick_t pad("Gain Test Pad", 4, 8, 0);
    ASSERT_TRUE(eventually_with_events([] { return JoystickService::shared().snapshot()->size() == 1; }));
    // Presses a button until the controller reports a movement, then releases it and waits until
    // it reports none, so the next measurement starts from rest. Buttons are numbered from 1 in
    // the mapping and from 0 on the pad. Without a movement the result is 0, which matches no
    // expected zoom.
    const auto zoom_with = [&](int button) {
        pad.button(button - 1, true);
        std::optional<glm::vec3> moved;
        EXPECT_TRUE(
            eventually_with_events([&] { return (moved = view->joystickController().poll()).has_value(); }));
        pad.button(button - 1, false);
        EXPECT_TRUE(eventually_with_events([&] { return !view->joystickController().poll(); }));
        return moved ? moved->z : 0.0f;
    };
    struct case_t {
        QVariant setting;
        float gain;
    };
    for (const case_t& c :
         {case_t{QVariant(), 50}, case_t{QVariant(20.0f), 20}, case_t{QVariant("steep"), 50}}) {
        // Moves the gain away from the expected value first. Otherwise a gain already at 50 would
        // satisfy the wait below before the setting under test had been looked at.
        settings->set_value(key, 1.0f);
        ASSERT_TRUE(
            eventually_with_events([&] { return view->joystickController().zoomStepGain() == 1.0f; }));
        if (c.setting.isValid())
            settings->set_value(key, c.setting);
        else
            settings->remove(key);
        ASSERT_TRUE(eventually_with_events([&] {
            return view->joystickController().zoomStepGain() == c.gain;
        })) << c.setting.toString().toStdString();
        // The gain multiplies the logarithm of the button's factor: for 1.01 about 0.498 at gain
        // 50 and 0.199 at gain 20, and for 0.98 about -1.010 at gain 50.
        EXPECT_NEAR(zoom_with(6), std::log(1.01f) * c.gain, 1e-4f) << c.gain;
        EXPECT_NEAR(zoom_with(7), std::log(0.98f) * c.gain, 1e-4f)
            << c.gain << ": a factor below 1 zooms out";
    }
    settings->remove(key);
}

TEST_F(PlayerViewInput, OverlaysLiveForOneFrameAndFollowTheOptions) {
    // Counts the shapes of one kind. The argument is an empty tag whose nested type names the
    // shape, since a generic lambda deduces its type from an argument.
    const auto count = [&](auto kind) {
        using V = typename decltype(kind)::type;
        return view->getCppView()->shapes().use([](const korvane::player_view_shapes_t& s) {
            return s.list<korvane::locked_object_t<V>>().size();
        });
    };
    // Copies the text out while the shapes are locked, and gives an empty string when there is no
    // status line.
    const auto status = [&] {
        return view->getCppView()->shapes().use([](const korvane::player_view_shapes_t& s) {
            const auto& list = s.list<korvane::locked_object_t<korvane::shapes::TextData>>();
            return list.empty() ? std::string() : list.back().value.copy().s;
        });
    };
    struct text_t {
        using type = korvane::shapes::TextData;
    };
    struct label_t {
        using type = korvane::shapes::Label;
    };
    draw_once();
    EXPECT_EQ(count(text_t{}), 0u) << "nothing on, no status line";

    view->options().showFPS = true;
    view->options().showPTZ = true;
    view->options().showReferencePoints = true;
    view->options().showWorldRegistration = true;
    view->setHud_message("hello");
    // Options and the message take effect when the next refresh builds the overlays, so a draw
    // must come between setting them and counting.
    draw_once();
    EXPECT_EQ(count(text_t{}), 1u);
    const std::string text = status();
    EXPECT_EQ(text.rfind("fps: ", 0), 0u) << text;
    EXPECT_NE(text.find(" ptz: "), std::string::npos) << text;
    EXPECT_NE(text.find(" hello"), std::string::npos) << text;
    // Four labels for the reference points and 17 for the field marks.
    EXPECT_EQ(count(label_t{}), 4u + 17u) << "the calibrated panorama simulates a PTZ camera";
    draw_once();
    EXPECT_EQ(count(text_t{}), 1u) << "each draw replaces the last one's";
    EXPECT_EQ(count(label_t{}), 4u + 17u);
    // A preparation that keeps the user's shapes leaves the overlays behind.
    view->setTapMode(2);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(100, 60));
    view->prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, true, std::nullopt);
    EXPECT_EQ(count(text_t{}), 0u);
    EXPECT_EQ(count(label_t{}), 0u);
    EXPECT_TRUE(ui().has_annotations());
    auto& options = view->options();
    options.showFPS = true;
    options.showPTZ = true;
    options.showReferencePoints = true;
    options.showWorldRegistration = true;
    draw_once();
    EXPECT_EQ(count(text_t{}), 1u);

    // Raw video: no reference points; the field marks are pushed, the core leaves them undrawn.
    view->options().showRawVideo = true;
    draw_once();
    // The four reference points are gone and the 17 field marks remain.
    EXPECT_EQ(count(label_t{}), 17u);
    view->options().showFPS = false;
    view->options().showPTZ = false;
    view->options().showReferencePoints = false;
    view->options().showWorldRegistration = false;
    view->setHud_message("");
    draw_once();
    EXPECT_EQ(count(text_t{}), 0u);
    EXPECT_EQ(count(label_t{}), 0u);
}

TEST_F(PlayerViewInput, AViewWithoutGesturesIgnoresThePointerButKeepsItsKeys) {
    // Replaces the view that SetUp made, this time with gestures off. The pan count checked below
    // is still zero, since no drag was made on the first view.
    ASSERT_NO_FATAL_FAILURE(make_view(false));
    const glm::vec3 before = ptz();
    const float scale = transform().surface_scale();
    mouse_drag(QPoint(100, 90), QPoint(220, 90), 6);
    send_wheel({}, QPoint(0, 120), Qt::NoModifier);
    EXPECT_EQ(ptz(), before);
    EXPECT_EQ(transform().surface_scale(), scale);
    EXPECT_EQ(gestures.pan_starts, 0);
    QTest::keyPress(window.get(), Qt::Key_Right);
    EXPECT_TRUE(view->keyFlags().right);
    QTest::keyRelease(window.get(), Qt::Key_Right);
}

} // namespace

namespace {

TEST_F(PlayerViewInput, ReferencePointsOnlyWhereTheViewSimulatesAPTZCamera) {
    struct case_t {
        float distortion;
        bool raw;
        Coordinates::DisplayMode mode;
        std::size_t labels;
    };
    // The distortion selects between the two simulated modes, but raw video overrides it: the last
    // two cases differ in nothing but the raw flag, and the labels fall from 4 to 0.
    const std::vector<case_t> cases{
        {0, false, Coordinates::DisplayMode::simulated_ptz, 4},
        {0.5f, false, Coordinates::DisplayMode::simulated_ptz_lens, 4},
        {0.5f, true, Coordinates::DisplayMode::raw_video, 0},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(make_view(true, false, c.distortion));
        view->options().showRawVideo = c.raw;
        view->options().showReferencePoints = true;
        // The display mode and the labels are read after this refresh, which applies the options
        // set above.
        draw_once();
        EXPECT_EQ(transform().display_mode(), c.mode);
        const std::size_t labels =
            view->getCppView()->shapes().use([](const korvane::player_view_shapes_t& s) {
                return s.list<korvane::locked_object_t<korvane::shapes::Label>>().size();
            });
        EXPECT_EQ(labels, c.labels) << int(c.mode);
    }
}

} // namespace

namespace {

TEST_F(PlayerViewInput, TheGyroscopeIsFollowedInRadiansUntilStopped) {
    view->startGyro();
    ASSERT_TRUE(ui().is_following_gyro());
    view->applyGyroscopeWithPitch(10, 5, 20);
    // Copied into a named variable because get_if returns a pointer into the variant, which has to
    // live until the last check on it.
    const auto follow = ui().motion().follow;
    const auto* gyro = std::get_if<korvane::player_view_ui_t::gyro_follow_t>(&follow);
    ASSERT_NE(gyro, nullptr);
    // The first angle, 10 degrees, becomes 0.1745 rad in x. The third, 20 degrees, becomes -0.3491
    // rad in y, with its sign turned.
    EXPECT_NEAR(gyro->gyro.x, 0.1745f, 1e-4f);
    EXPECT_NEAR(gyro->gyro.y, -0.3491f, 1e-4f);
    view->stopGyro();
    EXPECT_FALSE(ui().is_following_gyro());
    // Stopping leaves other following alone.
    ui().follow_item(korvane::coordinates::Field(1.0f, 2.0f));
    view->stopGyro();
    // The variant's index tells which kind of following is active, so this shows that stopGyro
    // ended gyroscope following alone and left the followed item in place.
    EXPECT_EQ(ui().motion().follow.index(), korvane::player_view_ui_t::follow_item_mode);
}

} // namespace
