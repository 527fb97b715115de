/*
 * Turns shortcut values into backend grabs and backend events back into callbacks.
 * registerShortcut spends an id, translates the value through grabOf, asks the backend for the
 * grab and records the callbacks under that id; handleEvent later finds them by the same id. A
 * record exists only while its grab is held, so releasing and erasing go together. Without a
 * backend no record is ever made, which is why the release loops need no null check.
 */
#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"

#include "desktop/Application/KeyboardShortcuts/KeySymbols.hpp"

#include "utils/log.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace KeyboardShortcuts {

namespace {

// Shortcut values and ids are signed 64-bit here while the backend takes 32 bits; without this
// test a cast would wrap, turning 4294967296 into 0.
bool fitsInUnsigned32(std::int64_t value) {
    return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
}

} // namespace

CarbonKeyboardShortcuts::CarbonKeyboardShortcuts(config_t config) : _config(std::move(config)) {
    if (!_config.backend)
        return;
    // The backend may outlive this layer; its handlers then find nothing to call.
    std::weak_ptr<bool> alive = _alive;
    // The handler holds this as a plain pointer and only a weak reference to the flag, so it
    // neither extends this object's life nor calls into it once the flag is gone.
    _config.backend->set_event_handler(
        [this, alive](std::uint32_t id, platform::hot_key_backend_t::kind_t kind) {
            if (alive.lock())
                handleEvent(id, kind);
        });
    _config.backend->set_activation_handler([this, alive] {
        if (alive.lock() && _onActivation)
            _onActivation();
    });
}

CarbonKeyboardShortcuts::~CarbonKeyboardShortcuts() {
    // Grabs are released before the handlers are cleared, while the map still knows their ids.
    unregisterAll();
    if (!_config.backend)
        return;
    _config.backend->set_event_handler({});
    _config.backend->set_activation_handler({});
}

// The mapping loses detail: command+K and control+K give the same grab, and command+control sets
// the control bit just once. Modifier bits other than these four are ignored rather than refused.
std::optional<platform::hot_key_t> CarbonKeyboardShortcuts::grabOf(const Shortcut& shortcut) {
    if (!fitsInUnsigned32(shortcut.carbonKeyCode) || !fitsInUnsigned32(shortcut.carbonModifiers))
        return std::nullopt;
    const auto symbol = keySymbol(shortcut.key());
    if (!symbol)
        return std::nullopt;
    platform::hot_key_t key{*symbol, 0};
    if (shortcut.carbonModifiers & (carbon::cmdKey | carbon::controlKey))
        key.modifiers |= platform::hot_key_t::control;
    if (shortcut.carbonModifiers & carbon::optionKey)
        key.modifiers |= platform::hot_key_t::mod1;
    if (shortcut.carbonModifiers & carbon::shiftKey)
        key.modifiers |= platform::hot_key_t::shift;
    return key;
}

bool CarbonKeyboardShortcuts::registerShortcut(const Shortcut& shortcut, callback_t onKeyDown,
                                               callback_t onKeyUp) {
    // Counted before any test, so after two refusals the third attempt gets id 3 and ids are not
    // reused.
    const std::int64_t id = ++_hotKeyId;
    const auto key = grabOf(shortcut);
    // Once per combination: the registry asks again at every attach and activation, which would
    // fill the log.
    const auto refused = std::find(_refused.begin(), _refused.end(), shortcut);
    const bool logged = refused != _refused.end();
    if (!key || !fitsInUnsigned32(id)) {
        if (!logged) {
            korvane::log_message(boost::format("no hot key for key code %d with modifiers 0x%x") %
                                 shortcut.carbonKeyCode % shortcut.carbonModifiers);
            _refused.push_back(shortcut);
        }
        return false;
    }
    // Without hot keys on this platform there is nothing to take, and nothing new to log.
    if (!_config.backend)
        return false;
    if (!_config.backend->grab(static_cast<std::uint32_t>(id), *key)) {
        if (!logged) {
            korvane::log_message(boost::format("hot key %s is held by another program") %
                                 shortcut.description().toStdString());
            _refused.push_back(shortcut);
        }
        return false;
    }
    // No refusal path reaches this point, so nothing was appended and the iterator is still valid.
    // Forgetting the entry lets a later refusal of the same combination be logged again.
    if (refused != _refused.end())
        _refused.erase(refused);
    _hotKeys.emplace(id, HotKey{shortcut, id, std::move(onKeyDown), std::move(onKeyUp)});
    return true;
}

void CarbonKeyboardShortcuts::unregister(const Shortcut& shortcut) {
    // Runs to the end instead of stopping at the first match, because records are keyed by id and
    // several may hold equal shortcuts. The id is read for the release before erase invalidates
    // the iterator.
    for (auto it = _hotKeys.begin(); it != _hotKeys.end();) {
        if (it->second.shortcut == shortcut) {
            _config.backend->release(static_cast<std::uint32_t>(it->first));
            it = _hotKeys.erase(it);
        } else {
            ++it;
        }
    }
}

void CarbonKeyboardShortcuts::unregisterAll() {
    for (const auto& [id, hotKey] : _hotKeys)
        _config.backend->release(static_cast<std::uint32_t>(id));
    _hotKeys.clear();
}

std::vector<Shortcut> CarbonKeyboardShortcuts::system() const {
    return _config.system ? _config.system() : std::vector<Shortcut>{};
}

bool CarbonKeyboardShortcuts::isSystemHotKey(const Shortcut& shortcut) const {
    // Tested before the list, so bare F12 is let through even if the system reports it; F12 with a
    // modifier still goes to the list.
    if (shortcut.carbonKeyCode == Key::f12.rawValue && shortcut.carbonModifiers == 0)
        return false;
    const auto list = system();
    return std::find(list.begin(), list.end(), shortcut) != list.end();
}

bool CarbonKeyboardShortcuts::handleEvent(std::uint32_t id, platform::hot_key_backend_t::kind_t kind) {
    // An id with no record, such as one already unregistered, is reported as not handled.
    const auto found = _hotKeys.find(id);
    if (found == _hotKeys.end())
        return false;
    // Copies: the callback may unregister its own hot key.
    const Shortcut shortcut = found->second.shortcut;
    const callback_t callback = kind == platform::hot_key_backend_t::kind_t::pressed ? found->second.onKeyDown
                                                                                     : found->second.onKeyUp;
    // An empty callback is allowed, for instance when only key-down matters; the event still
    // counts as handled.
    if (callback)
        callback(shortcut);
    return true;
}

// Replaces the previous handler; an empty one turns the notification off. The backend's handler
// reads this member at each activation, so it can be set at any time after construction.
void CarbonKeyboardShortcuts::setActivationHandler(std::function<void()> handler) {
    _onActivation = std::move(handler);
}

} // namespace KeyboardShortcuts
