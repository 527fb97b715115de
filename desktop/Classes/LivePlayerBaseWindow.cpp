/*
 * Carries a live window from construction to close. The constructor builds the models, loads the
 * QML content, then places and shows the window; a derived class supplies the player through the
 * wrapper and starts the timer, which polls until the player's view can take the focus. Activation
 * drives the joystick state and the hold on Ctrl+T, and a resize is brought back to the ratio.
 * Closing by event or by destructor ends in window_will_close, which _closed lets run once.
 */
#include "desktop/Classes/LivePlayerBaseWindow.hpp"

#include "app/Views/Live/LiveToolbarModel.hpp"
#include "app/Views/Views.hpp"
#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"
#include "desktop/Application/WindowFrame.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QResizeEvent>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <tuple>

using namespace std::chrono_literals;

namespace {

constexpr auto focus_interval = 100ms;

} // namespace

LivePlayerBaseWindow::LivePlayerBaseWindow(live_window_services_t services, const QString& title,
                                           LivePlayerType type, QSizeF min_size, double aspect_ratio)
    : _services(std::move(services)), _title(title), _min_size(min_size), _ratio(usable_ratio(aspect_ratio)) {
    // The colour presets and the timer dereference the queue, so its absence is refused before
    // either is made.
    if (!_services.queue)
        throw std::invalid_argument("a live window needs the main queue");
    if (auto* graphics = VulkanGraphics::shared())
        graphics->adopt(*this);
    _wrapper = std::make_shared<LivePlayerWrapper>();
    _color_presets = ColorPresetHelper::make(*_services.queue);
    LivePlayerViewModel::config_t content;
    content.wrapper = _wrapper;
    content.color_presets = _color_presets;
    content.is_user_readonly = _services.is_user_readonly;
    content.cached_api = _services.cached_api;
    content.user = _services.user;
    content.center = _services.center;
    content.settings = _services.settings;
    content.title = title;
    content.type = type;
    content.min_size = min_size;
    content.queue = _services.queue;
    _view_model = std::make_unique<LivePlayerViewModel>(std::move(content));

    setTitle(title);
    setColor(Qt::black);
    setResizeMode(QQuickView::SizeRootObjectToView);
    // Rounded up, so a minimum of 499.5 becomes 500 and not a size below it.
    const QSize minimum(int(std::ceil(min_size.width())), int(std::ceil(min_size.height())));
    setMinimumSize(minimum);
    views::install(*engine());
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource.
    setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(_view_model.get())}});
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvane/Views/LivePlayerView.qml")));
    if (status() != QQuickView::Ready || !rootObject()) {
        QString reasons;
        for (const auto& error : errors())
            reasons += error.toString() + QLatin1Char('\n');
        throw std::runtime_error("the live window's content did not load: " + reasons.toStdString());
    }

    // Centred at the minimum size, or at the frame saved under the title, fitted to the ratio.
    QRect frame(QPoint(0, 0), minimum);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    // A saved frame below the minimum still gives its place; its size is fitted below.
    if (const auto saved = WindowFrame{}.parse(_settings_value()))
        frame = *saved;
    // setSize keeps the top left corner, so a saved place survives the fit.
    frame.setSize(fitted_size(frame.size(), min_size.height(), _ratio));
    setGeometry(frame);

    _tag_shortcut = KeyboardShortcuts::Shortcut(
        KeyboardShortcuts::Key::t,
        KeyboardShortcuts::ModifierFlags{KeyboardShortcuts::ModifierFlags::command});
    // Connected before show and requestActivate, so the first activation is seen too.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (isActive())
            observe_key();
        else
            observe_no_key();
        hold_tag_shortcut();
    });
    show();
    // Follows show because it reads the native window's hints back and extends them.
    set_aspect_hint();
    QQuickView::raise();
    requestActivate();
}

// Members are destroyed before the QQuickView base that owns the content, so the content has to be
// unloaded in this body. A window destroyed without a close event gets its closing work here.
LivePlayerBaseWindow::~LivePlayerBaseWindow() {
    if (!_closed)
        window_will_close();
    // The content goes before the models it binds to.
    setSource(QUrl());
}

QString LivePlayerBaseWindow::_settings_value() const {
    return _services.settings ? _services.settings->value(frame_key(_title)).toString() : QString();
}

double LivePlayerBaseWindow::usable_ratio(double ratio) {
    // Zero, negative, infinite and NaN ratios all fall back to the default, so later divisions by
    // the ratio are sound.
    return std::isfinite(ratio) && ratio > 0 ? ratio : default_ratio;
}

QSize LivePlayerBaseWindow::fitted_size(QSizeF content, double minimum_height, double ratio) {
    // The largest size of that ratio inside the content, but no lower than the minimum height. At
    // 16:9 with a minimum of 270, 1000 by 500 gives 889 by 500, while 300 by 200 gives 480 by 270,
    // larger than the content.
    const double height = std::max(minimum_height, std::min(content.width() / ratio, content.height()));
    return QSize(int(std::lround(height * ratio)), int(std::lround(height)));
}

std::pair<std::int32_t, std::int32_t> LivePlayerBaseWindow::aspect_fraction(double ratio) {
    // The continued fraction's convergents, then the best semiconvergent within the bound.
    constexpr std::int64_t bound = 1000;
    ratio = usable_ratio(ratio);
    // p1/q1 is the latest convergent and p0/q0 the one before it. In exact arithmetic 16:9 goes
    // through 1/1, 2/1 and 7/4 to 16/9.
    std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = ratio;
    while (true) {
        const double whole = std::floor(x);
        const auto a = std::int64_t(whole);
        if (q0 + a * q1 > bound) {
            // k is the largest step that keeps the denominator within the bound. q1 is 0 only in
            // the first round, which cannot get here. For 3.14159265 the last convergent is
            // 355/113 and k is 7; 2818/897 is farther off, so 355/113 stands.
            const std::int64_t k = (bound - q0) / q1;
            const std::int64_t p = p0 + k * p1, q = q0 + k * q1;
            if (std::abs(double(p) / double(q) - ratio) < std::abs(double(p1) / double(q1) - ratio))
                return {std::int32_t(p), std::int32_t(q)};
            break;
        }
        std::tie(p0, q0, p1, q1) = std::tuple(p1, q1, p0 + a * p1, q0 + a * q1);
        // A remainder this small is taken as rounding noise. Stopping also keeps the next x at
        // about 1e9 or less, so a * q1 stays well inside 64 bits.
        if (x - whole < 1e-9)
            break;
        x = 1 / (x - whole);
    }
    return {std::int32_t(p1), std::int32_t(q1)};
}

QString LivePlayerBaseWindow::frame_key(const QString& title) {
    return QStringLiteral("window_frames/") + title;
}

void LivePlayerBaseWindow::close() {
    // The closing work is not called here: Qt sends a Close event, which event() catches, so a
    // close from the window manager takes the same path.
    QQuickView::close();
}

void LivePlayerBaseWindow::raise() {
    QQuickView::raise();
    requestActivate();
}

QString LivePlayerBaseWindow::frame_descriptor() const {
    return FrameDescriptor::of_window(*this);
}

void LivePlayerBaseWindow::set_frame_descriptor(const QString& descriptor) {
    FrameDescriptor::apply(*this, descriptor);
}

bool LivePlayerBaseWindow::is_user_readonly() const {
    return _services.is_user_readonly && _services.is_user_readonly();
}

void LivePlayerBaseWindow::start_timer_100ms() {
    if (_timer_running || _closed)
        return;
    _timer_running = true;
    // The queue may outlive the window, so the callback holds a guarded pointer.
    QPointer<LivePlayerBaseWindow> self = this;
    _timer_100ms = _services.queue->every(focus_interval, [self] {
        if (self)
            self->sync_ui();
    });
}

void LivePlayerBaseWindow::sync_ui() {
    const auto& player = _wrapper->player();
    // Each early return leaves the timer running, so a player or view that comes later is picked
    // up on a following tick.
    if (!player)
        return;
    auto* view = qobject_cast<QQuickItem*>(player->view_item());
    if (!view || !view->window())
        return;
    // A view that took the focus by itself still completes the hand-over.
    if (!view->hasActiveFocus())
        view->forceActiveFocus(Qt::OtherFocusReason);
    // A window that became active earlier gets no new activeChanged, so the key state is brought
    // up to date here; observe_key does nothing if it already is.
    if (isActive())
        observe_key();
    _timer_100ms.cancel();
    _timer_running = false;
}

void LivePlayerBaseWindow::observe_key() {
    // _is_key lets the joystick be updated on a change alone, however often the timer and the
    // activation signal call.
    if (is_user_readonly() || _is_key)
        return;
    _wrapper->is_key = true;
    _wrapper->update_joystick();
    _is_key = true;
}

void LivePlayerBaseWindow::observe_no_key() {
    if (is_user_readonly() || !_is_key)
        return;
    _wrapper->is_key = false;
    _wrapper->update_joystick();
    _is_key = false;
}

void LivePlayerBaseWindow::tag_pressed() {
    if (_closed || !isActive() || !_services.center)
        return;
    _services.center->post(QString::fromLatin1(tagShortcutNotification), _wrapper.get());
}

void LivePlayerBaseWindow::add_shortcut(const KeyboardShortcuts::Shortcut& shortcut,
                                        void (LivePlayerBaseWindow::*handler)()) {
    if (!_services.registry)
        return;
    QPointer<LivePlayerBaseWindow> self = this;
    // The token is kept so that unregister_shortcuts can release it; until then the action checks
    // that the window still exists and is open.
    _tokens.push_back(_services.registry->onKeyUp(shortcut, [self, handler] {
        if (self && !self->_closed)
            (self.data()->*handler)();
    }));
}

void LivePlayerBaseWindow::want_tag_shortcut() {
    _tag_wanted = true;
    hold_tag_shortcut();
}

// Brings the registration in line with what is wanted. Whatever changes one of the conditions must
// call this afterwards; a call with nothing to change has no effect.
void LivePlayerBaseWindow::hold_tag_shortcut() {
    if (!_services.registry || !_tag_shortcut)
        return;
    // Held by every window at once, Ctrl+T would be taken from the main window too, where the
    // main menu's Tagging View answers it, and do nothing there.
    const bool wanted = _tag_wanted && !_closed && isActive();
    if (wanted && !_tag_token) {
        QPointer<LivePlayerBaseWindow> self = this;
        _tag_token = _services.registry->onKeyUp(*_tag_shortcut, [self] {
            if (self && !self->_closed)
                self->tag_pressed();
        });
    } else if (!wanted && _tag_token) {
        _services.registry->release(*_tag_token);
        _tag_token.reset();
    }
}

void LivePlayerBaseWindow::register_shortcuts() {
    if (is_user_readonly())
        return;
    want_tag_shortcut();
}

void LivePlayerBaseWindow::unregister_shortcuts() {
    // Only this window's actions: the other windows keep theirs, and their keys.
    if (_services.registry)
        for (const auto token : _tokens)
            _services.registry->release(token);
    _tokens.clear();
    _tag_wanted = false;
    // With _tag_wanted now false, this releases Ctrl+T if the window holds it.
    hold_tag_shortcut();
}

void LivePlayerBaseWindow::window_will_close() {
    if (_closed)
        return;
    // The frame is saved first, while the window is still open. _closed is set before the rest, so
    // a call that leads back here returns at once and pending callbacks stand aside.
    save_frame();
    _closed = true;
    unregister_shortcuts();
    _timer_100ms.cancel();
    _timer_running = false;
    _view_model->disappeared();
    // A tag left running would stay open on the site.
    LiveToolbarModel::stop_default_tags(*_wrapper, _services.cached_api ? _services.cached_api() : nullptr);
    // The default tags were stopped while the wrapper still had its player. The player now leaves
    // the wrapper before it is destroyed, so nobody finds it there half gone.
    auto player = _wrapper->player();
    _wrapper->set_player(nullptr);
    if (player)
        player->destroy();
    if (_services.cleanup_windows)
        _services.cleanup_windows();
}

bool LivePlayerBaseWindow::event(QEvent* event) {
    // Done before the base handles the event, while the window is still visible; save_frame stores
    // nothing for a hidden one.
    if (event->type() == QEvent::Close)
        window_will_close();
    return QQuickView::event(event);
}

void LivePlayerBaseWindow::resizeEvent(QResizeEvent* event) {
    QQuickView::resizeEvent(event);
    // The aspect hint is advisory: a size off the ratio is put back once.
    if (_correcting || _closed || windowStates() != Qt::WindowNoState)
        return;
    const QSize wanted = fitted_size(event->size(), _min_size.height(), _ratio);
    // fitted_size rounds both sides, so a difference of one pixel is let stand instead of being
    // corrected again and again.
    if (std::abs(wanted.width() - event->size().width()) <= 1 &&
        std::abs(wanted.height() - event->size().height()) <= 1)
        return;
    // resize may deliver another resizeEvent before it returns; the flag makes that one stop
    // early.
    _correcting = true;
    resize(wanted);
    _correcting = false;
}

void LivePlayerBaseWindow::save_frame() {
    // A maximised, minimised, full-screen or hidden window leaves the last normal frame in the
    // settings.
    if (!_services.settings || !isVisible() || windowStates() != Qt::WindowNoState)
        return;
    const QRect frame = geometry();
    // This must stay in the form WindowFrame::parse reads, four integers with spaces between,
    // since the constructor takes the frame back through it.
    _services.settings->set_value(
        frame_key(_title),
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

void LivePlayerBaseWindow::set_aspect_hint() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Off X11 there is no such interface, and resizeEvent alone keeps the ratio.
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto [numerator, denominator] = aspect_fraction(_ratio);
    const auto window = xcb_window_t(winId());
    // Added to the hints the toolkit set.
    xcb_size_hints_t hints{};
    // If the hints cannot be read, they start out cleared, so no half-filled values are sent back.
    if (!xcb_icccm_get_wm_normal_hints_reply(connection, xcb_icccm_get_wm_normal_hints(connection, window),
                                             &hints, nullptr))
        hints = xcb_size_hints_t{};
    // The same fraction is both the least and the greatest aspect, which asks the window manager
    // for exactly this ratio.
    xcb_icccm_size_hints_set_aspect(&hints, numerator, denominator, numerator, denominator);
    xcb_icccm_set_wm_normal_hints(connection, window, &hints);
    // xcb buffers requests, so the flush sends the hints now.
    xcb_flush(connection);
}

#include "moc_LivePlayerBaseWindow.cpp"
