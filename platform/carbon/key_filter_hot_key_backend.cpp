#include "platform/carbon/key_filter_hot_key_backend.hpp"

#include "platform/carbon/qt_key_symbol.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

namespace platform {

namespace {

// The X modifier bits of the toolkit's modifiers; Super is Mod4 as on a usual X keymap, so that
// Super+Ctrl+T is not Ctrl+T.
std::uint16_t x_modifiers(Qt::KeyboardModifiers modifiers) {
    std::uint16_t bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= hot_key_t::shift;
    if (modifiers & Qt::ControlModifier)
        bits |= hot_key_t::control;
    if (modifiers & Qt::AltModifier)
        bits |= hot_key_t::mod1;
    if (modifiers & Qt::MetaModifier)
        bits |= hot_key_t::mod4;
    return bits;
}

} // namespace

std::shared_ptr<key_filter_hot_key_backend_t> key_filter_hot_key_backend_t::create() {
    // qGuiApp casts blindly: under a bare QCoreApplication it would name no GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return std::shared_ptr<key_filter_hot_key_backend_t>(new key_filter_hot_key_backend_t());
}

key_filter_hot_key_backend_t::key_filter_hot_key_backend_t() {
    qGuiApp->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &key_filter_hot_key_backend_t::focus_changed);
    _focus = QGuiApplication::focusWindow();
}

key_filter_hot_key_backend_t::~key_filter_hot_key_backend_t() {
    if (auto* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool key_filter_hot_key_backend_t::grab(std::uint32_t id, hot_key_t key) {
    auto& combination = _combinations[{key.keysym, key.modifiers}];
    combination.ids.push_back(id);
    _ids[id] = {key.keysym, key.modifiers};
    return true;
}

void key_filter_hot_key_backend_t::release(std::uint32_t id) {
    const auto found = _ids.find(id);
    if (found == _ids.end())
        return;
    const key_t key = found->second;
    _ids.erase(found);
    auto& ids = _combinations[key].ids;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (ids.empty())
        _combinations.erase(key);
}

bool key_filter_hot_key_backend_t::active() {
    // Asked afresh: a focused window that is destroyed leaves the focus without a signal.
    return QGuiApplication::focusWindow() != nullptr;
}

bool key_filter_hot_key_backend_t::held(hot_key_t key) const {
    return active() && _combinations.count({key.keysym, key.modifiers}) != 0;
}

void key_filter_hot_key_backend_t::focus_changed(QWindow* focus) {
    const bool was_active = !_focus.isNull();
    _focus = focus;
    if (was_active && focus)
        return;
    // A key that went up in another program's window never comes back here as a release.
    for (auto& [key, combination] : _combinations)
        combination.pressed = false;
    if (focus && _activation)
        _activation();
}

void key_filter_hot_key_backend_t::dispatch(combination_t& combination, kind_t kind) {
    // A copy: an action may release its own hot key.
    const auto ids = combination.ids;
    for (const auto id : ids)
        if (_events)
            _events(id, kind);
}

key_filter_hot_key_backend_t::combination_t*
key_filter_hot_key_backend_t::pressed_combination(const QKeyEvent& event) {
    // The combination's key goes up; its modifiers may already be up.
    const auto symbol = key_symbol_of(event);
    if (!symbol)
        return nullptr;
    for (auto& [key, combination] : _combinations)
        if (combination.pressed && key.first == *symbol)
            return &combination;
    return nullptr;
}

bool key_filter_hot_key_backend_t::eventFilter(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (_combinations.empty() || !active())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The shortcut check asks the focused item, which may be no window; a window's own delivery
    // of a press or release is the one that counts, and stopped there it reaches no item.
    if (type != QEvent::ShortcutOverride && !receiver->isWindowType())
        return false;
    if (type == QEvent::KeyRelease) {
        combination_t* combination = pressed_combination(*key);
        if (!combination)
            return false;
        if (!key->isAutoRepeat()) {
            combination->pressed = false;
            dispatch(*combination, kind_t::released);
        }
        return true;
    }
    const auto symbol = key_symbol_of(*key);
    if (!symbol)
        return false;
    const auto found = _combinations.find({*symbol, x_modifiers(key->modifiers())});
    if (found == _combinations.end())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key comes as a key press instead of running a window shortcut.
        event->accept();
        return true;
    }
    if (!found->second.pressed) {
        found->second.pressed = true;
        dispatch(found->second, kind_t::pressed);
    }
    return true;
}

} // namespace platform

#include "moc_key_filter_hot_key_backend.cpp"
