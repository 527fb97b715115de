/*
 * Keeps a hidden full-screen window for each extra screen and, once one is switched on, lays a
 * Vulkan view over its placeholder for a player to draw into. A view is shown only when its screen
 * is enabled and holds a pair of callbacks; updateRenderTarget runs after either changes, so they
 * may come in either order. The target goes to the player when the view can begin a frame, and the
 * second callback takes it back before the view is hidden or deleted. The registry matches its
 * entries to the system's screens and keeps the latest pair for entries that come or are switched
 * on later.
 */
#include "Classes/ExternalMonitor.hpp"

#include "Classes/VulkanGraphics.hpp"
#include "Classes/VulkanView.hpp"

#include "utils/log.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>

#include <boost/format.hpp>

#include <algorithm>
#include <map>

namespace {

using korvane::log_message;

// Takes Esc as the user's wish to switch the screen off.
class mirror_window_t final : public QQuickWindow {
public:
    std::function<void()> dismissed;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Without a handler Esc takes the window's ordinary path, like other keys.
        if (event->key() == Qt::Key_Escape && dismissed) {
            event->accept();
            dismissed();
            return;
        }
        QQuickWindow::keyPressEvent(event);
    }
};

// The image at its own size; the window's colour shows around it.
class placeholder_item_t final : public QQuickItem {
public:
    placeholder_item_t(QImage image, QQuickItem* parent) : QQuickItem(parent), _image(std::move(image)) {
        // Qt calls updatePaintNode only for items with this flag.
        setFlag(ItemHasContents, true);
        setSize(_image.size());
    }

protected:
    QSGNode* updatePaintNode(QSGNode* old_node, UpdatePaintNodeData*) override {
        // The old node belongs to this function once it is passed in, so it must be deleted when
        // nothing takes its place.
        if (_image.isNull()) {
            delete old_node;
            return nullptr;
        }
        // The image never changes after construction, so the texture is made once, with the node,
        // and the node frees it.
        auto* node = static_cast<QSGImageNode*>(old_node);
        if (!node) {
            node = window()->createImageNode();
            node->setTexture(window()->createTextureFromImage(_image));
            node->setOwnsTexture(true);
        }
        node->setRect(QRectF(QPointF(0, 0), _image.size()));
        return node;
    }

private:
    QImage _image;
};

// Redraws with every frame of its window: the player draws into it from elsewhere.
class mirror_view_t final : public VulkanView {
public:
    using VulkanView::VulkanView;

protected:
    // Once detachTarget has hidden the view it stops asking for frames.
    bool wantsFrames() const override { return isVisible(); }
};

} // namespace

ConnectedScreen::ConnectedScreen(QScreen* screen, QString name, qint64 tag, const QImage& placeholder,
                                 QObject* parent)
    : QObject(parent), _screen(screen), _name(std::move(name)), _tag(tag) {
    auto window = std::make_unique<mirror_window_t>();
    // Capturing this is sound because the window belongs to this object and is reset in destroy.
    window->dismissed = [this] { Q_EMIT dismissRequested(); };
    _window = std::move(window);
    if (auto* graphics = VulkanGraphics::shared())
        graphics->adopt(*_window);
    _window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The mirror shows the player's frames as they come: its presentation waits for no blank.
    QSurfaceFormat format = _window->requestedFormat();
    format.setSwapInterval(0);
    _window->setFormat(format);
    _window->setColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    _window->setTitle(_name);
    // The content item owns the placeholder, so it goes with the window. A view added later is
    // stacked above it, and hiding that view brings the placeholder back.
    new placeholder_item_t(placeholder, _window->contentItem());
    applyScreenGeometry();
    const QRect frame = _screen ? _screen->geometry() : QRect();
    log_message(boost::format("Set up external screen with size %fx%f") % double(frame.width()) %
                double(frame.height()));
}

ConnectedScreen::~ConnectedScreen() {
    destroy();
}

QQuickWindow* ConnectedScreen::window() const {
    return _window.get();
}

bool ConnectedScreen::mirroring() const {
    return _attached;
}

void ConnectedScreen::applyScreenGeometry() {
    // The screen pointer clears itself when Qt deletes the screen, and the window is gone after
    // destroy.
    if (!_screen || !_window)
        return;
    const QRect frame = _screen->geometry();
    _window->setScreen(_screen);
    _window->setGeometry(frame);
    if (_view)
        _view->setSize(frame.size());
}

void ConnectedScreen::addRenderTarget(target_callback_t add, target_callback_t destroyed) {
    log_message("add render target to connected screen");
    // Must come before the new pair is stored, since it clears both callbacks. It also hides the
    // view, without which updateRenderTarget would take the view as already served and not hand it
    // to the new pair.
    detachTarget();
    _add = std::move(add);
    _destroyed_callback = std::move(destroyed);
    updateRenderTarget();
}

void ConnectedScreen::updateRenderTarget() {
    if (_destroyed)
        return;
    // A visible view is already handed over or waiting for its first images, so it is left alone.
    if (_enabled && _add && (!_view || !_view->isVisible())) {
        const QRect frame = _window->geometry();
        log_message(boost::format("creating view for external monitor @(%f, %f) %fx%f") % double(frame.x()) %
                    double(frame.y()) % double(frame.width()) % double(frame.height()));
        // A view hidden by an earlier detach is used again with the same target.
        if (!_view) {
            log_message("creating vulkan view for external monitor");
            // Parented after construction, so that the view's own scene hook runs.
            _view = new mirror_view_t();
            _view->setParentItem(_window->contentItem());
            _view->setSize(_window->size());
            _target = _view->render_target();
        }
        log_message("unhiding vulkan view for external monitor");
        _view->setVisible(true);
        _view->update();
        handOverWhenReady();
    } else if (!_enabled && _view) {
        detachTarget();
    }
}

void ConnectedScreen::handOverWhenReady() {
    // Dropping the earlier connection keeps at most one waiting, as this method connects itself
    // anew for each frame until the view is ready.
    QObject::disconnect(_ready_connection);
    // Checked on every call, because a queued call may still arrive after the target was detached.
    if (_attached || !_view || !_view->isVisible() || !_add)
        return;
    // A target without images yet would fail the player's whole draw: it goes over once the
    // window has synchronised the view's size.
    if (!_view->canBeginFrame()) {
        // Qt may emit frameSwapped on its render thread; the queued connection brings the call
        // back to the thread this object lives in.
        _ready_connection = connect(_window.get(), &QQuickWindow::frameSwapped, this,
                                    &ConnectedScreen::handOverWhenReady, Qt::QueuedConnection);
        _view->update();
        return;
    }
    _attached = true;
    // Runs from a copy, with the attached flag already set: a callback that leads back into
    // detachTarget would clear the member while it was being called.
    const auto add = _add;
    add(*_target);
}

void ConnectedScreen::detachTarget() {
    QObject::disconnect(_ready_connection);
    if (_view && _view->isVisible()) {
        log_message("disengaging render target for connected screen");
        // A target still waiting for its images was never given to the player, so the destruction
        // callback is skipped for it.
        if (_attached && _destroyed_callback)
            _destroyed_callback(*_target);
        _attached = false;
        _view->setVisible(false);
    }
    // The pair is forgotten even when no view was shown. Mirroring again takes a new
    // addRenderTarget, which handOutCallbacks makes with the registry's held pair.
    _attached = false;
    _add = nullptr;
    _destroyed_callback = nullptr;
}

void ConnectedScreen::enable() {
    if (_enabled || _destroyed)
        return;
    _enabled = true;
    applyScreenGeometry();
    // The window has to be shown before the view can get its images, since the hand-over waits for
    // the window's frames.
    _window->show();
    _window->raise();
    updateRenderTarget();
    Q_EMIT enabledChanged();
}

void ConnectedScreen::disable() {
    if (!_enabled)
        return;
    _enabled = false;
    _window->hide();
    // With the switch already off this detaches the view, which drops the callbacks too.
    updateRenderTarget();
    Q_EMIT enabledChanged();
}

// Runs once: the registry calls it before erasing an entry, and the destructor's later call
// returns at once.
void ConnectedScreen::destroy() {
    if (_destroyed)
        return;
    // Comes first, while the target and view still exist for the destruction callback.
    detachTarget();
    _destroyed = true;
    if (_window)
        _window->hide();
    if (_view) {
        // The view has only a visual parent, which does not own it, so it is deleted here, before
        // its window.
        _view->destroy();
        delete _view;
        _view = nullptr;
        _target.reset();
    }
    _window.reset();
}

ExternalMonitor::ExternalMonitor(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)) {
    if (!_config.screens)
        _config.screens = [] { return QGuiApplication::screens(); };
    syncScreens();
    if (_config.follow_screens) {
        // A removed screen still stands in the list while its signal runs: it is left out.
        connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, &ExternalMonitor::syncScreens);
            syncScreens();
        });
        connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* removed) {
            // For the length of one sync the list function is replaced by one that leaves the
            // removed screen out. It wraps a copy of the original, as calling the member from
            // inside would call itself without end.
            auto screens = _config.screens;
            _config.screens = [screens, removed] {
                auto list = screens();
                list.removeAll(removed);
                return list;
            };
            syncScreens();
            _config.screens = std::move(screens);
        });
        // Screens present from the start are connected here, later ones in the screenAdded
        // handler.
        for (QScreen* screen : QGuiApplication::screens())
            connect(screen, &QScreen::geometryChanged, this, &ExternalMonitor::syncScreens);
    }
}

ExternalMonitor::~ExternalMonitor() {
    *_alive = false;
    // Targets go back to the player while the registry's members still stand.
    for (auto& entry : _screens)
        entry->destroy();
}

// Goes by the start of the name, case included: "eDP-1" is built in, "DP-1" and "HDMI-1" are not.
bool ExternalMonitor::isBuiltIn(const QString& name) {
    return name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
           name.startsWith(QLatin1String("DSI"));
}

qint64 ExternalMonitor::tagForName(const QString& name) {
    // FNV-1a over the UTF-8 text: the same for a screen on every run.
    quint64 hash = 14695981039346656037ull;
    for (const char c : name.toUtf8()) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the hash's upper bits. The multiplication wraps modulo 2^64.
        hash ^= quint8(c);
        hash *= 1099511628211ull;
    }
    return qint64(hash);
}

std::vector<ExternalMonitor::discovered_t> ExternalMonitor::discoverExternalScreens() const {
    const QList<QScreen*> screens = _config.screens();
    std::vector<discovered_t> found;
    // A sole screen holds the main window: there is nothing to mirror onto.
    if (screens.size() < 2)
        return found;
    std::map<QString, int> seen;
    for (QScreen* screen : screens) {
        if (!screen || isBuiltIn(screen->name()))
            continue;
        // Screens of separate X screens may share a name: the later ones are numbered.
        const int count = ++seen[screen->name()];
        // Two external screens named "DP-1" become "DP-1" and "DP-1 (2)", so their tags, hashed
        // from these names, differ too.
        const QString name =
            count == 1 ? screen->name() : QStringLiteral("%1 (%2)").arg(screen->name()).arg(count);
        found.push_back({screen, name, tagForName(name)});
    }
    return found;
}

// An entry survives only if both its tag and its screen still match. When the first of two "DP-1"
// screens goes, the second is renamed from "DP-1 (2)" to "DP-1": neither old entry matches, both
// are destroyed, and the remaining screen gets a new entry, switched off.
void ExternalMonitor::syncScreens() {
    const auto found = discoverExternalScreens();
    bool changed = false;
    for (auto it = _screens.begin(); it != _screens.end();) {
        const bool present = std::any_of(found.begin(), found.end(), [&](const discovered_t& d) {
            return d.tag == (*it)->tag() && d.screen == (*it)->screen();
        });
        if (present) {
            (*it)->applyScreenGeometry();
            ++it;
            continue;
        }
        log_message(boost::format("external screen %s went away") % (*it)->name().toStdString());
        (*it)->destroy();
        it = _screens.erase(it);
        changed = true;
    }
    // Additions follow the removals, or a stale entry with the same tag would keep the new screen
    // out.
    for (const discovered_t& d : found) {
        if (!getConnectedScreenWithTag(d.tag)) {
            addConnectedScreen(d);
            changed = true;
        }
    }
    if (changed)
        Q_EMIT screensChanged();
}

ConnectedScreen* ExternalMonitor::getConnectedScreenWithTag(qint64 tag) const {
    for (const auto& entry : _screens)
        if (entry->tag() == tag)
            return entry.get();
    return nullptr;
}

void ExternalMonitor::addConnectedScreen(const discovered_t& found) {
    auto entry = std::make_unique<ConnectedScreen>(found.screen, found.name, found.tag, _config.placeholder);
    ConnectedScreen* raw = entry.get();
    connect(raw, &ConnectedScreen::enabledChanged, this, &ExternalMonitor::screensChanged);
    // Holds the tag rather than the entry, so the entry is looked up afresh when Esc is pressed.
    connect(raw, &ConnectedScreen::dismissRequested, this,
            [this, tag = found.tag] { setScreenEnabled(false, tag); });
    _screens.push_back(std::move(entry));
    // Walks the list, so the new entry has to be in it by now.
    handOutCallbacks();
}

void ExternalMonitor::handOutCallbacks() {
    target_callback_t add, destroyed;
    {
        // The pair is copied under the lock and used after its release, so the player's callbacks
        // do not run with it held.
        std::lock_guard lock(_lock);
        add = _add;
        destroyed = _destroyed;
    }
    if (!add)
        return;
    for (const auto& entry : _screens)
        if (!entry->hasCallbacks())
            entry->addRenderTarget(add, destroyed);
}

void ExternalMonitor::onMainThread(std::function<void()> step) {
    // Steps run at once on the registry's own thread; from others they are queued, and Qt discards
    // them if the registry is destroyed first.
    if (QThread::currentThread() == thread())
        step();
    else
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void ExternalMonitor::addRenderTarget(target_callback_t add, target_callback_t destroyed) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(_lock);
        // Kept as well as passed on, for screens that are connected or switched on later.
        _add = add;
        _destroyed = destroyed;
        generation = ++_generation;
    }
    // Say this pair is generation 1 and a removal raises the count to 2 before the step runs: the
    // step finds 1 against 2 and leaves the screens alone.
    onMainThread([this, generation, add = std::move(add), destroyed = std::move(destroyed)] {
        {
            // A later pair or a removal overtook this one.
            std::lock_guard lock(_lock);
            if (generation != _generation)
                return;
        }
        for (const auto& entry : _screens)
            entry->addRenderTarget(add, destroyed);
    });
}

void ExternalMonitor::removeRenderTarget() {
    {
        std::lock_guard lock(_lock);
        _add = nullptr;
        _destroyed = nullptr;
        // Makes a pair still waiting in the queue out of date.
        ++_generation;
    }
    onMainThread([this] {
        for (const auto& entry : _screens)
            entry->detachTarget();
    });
}

QVector<ExternalMonitorInfo> ExternalMonitor::getMonitorInfos() const {
    QVector<ExternalMonitorInfo> infos;
    for (const auto& entry : _screens)
        infos.push_back(entry->info());
    return infos;
}

void ExternalMonitor::setScreenEnabled(bool enabled, qint64 tag) {
    ConnectedScreen* entry = getConnectedScreenWithTag(tag);
    if (!entry) {
        log_message(boost::format("no external screen with tag %d") % tag);
        return;
    }
    // Switching off never asks; only covering the main window's own screen does.
    if (!enabled) {
        entry->disable();
        return;
    }
    if (entry->enabled())
        return;
    QWindow* main = _config.main_window ? _config.main_window() : nullptr;
    if (!main || main->screen() != entry->screen()) {
        switchOn(*entry);
        return;
    }
    if (!_config.confirm_cover_main_window) {
        log_message("not covering the main window's screen");
        return;
    }
    // The answer may come after the registry's end. The weak pointer then fails to lock, and the
    // captured this is not touched.
    std::weak_ptr<bool> alive = _alive;
    _config.confirm_cover_main_window(entry->info(), [this, alive, tag](bool yes) {
        // The screen may have gone while the question was open.
        ConnectedScreen* asked = alive.lock() ? getConnectedScreenWithTag(tag) : nullptr;
        if (!yes || !asked) {
            log_message("not covering the main window's screen");
            return;
        }
        switchOn(*asked);
    });
}

void ExternalMonitor::switchOn(ConnectedScreen& entry) {
    // Placeholder first: the pair then finds the entry switched on.
    entry.enable();
    // An entry switched off earlier lost its pair, and without this it would show only the
    // placeholder.
    handOutCallbacks();
}

#include "moc_ExternalMonitor.cpp"
