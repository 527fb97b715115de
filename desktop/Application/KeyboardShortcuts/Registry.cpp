/*
 * Keeps the set of grabbed hot keys in step with the actions attached to them, and runs those
 * actions when a key event comes back. Attaching, storing and enabling lead to registerIfNeeded;
 * releasing, removing and disabling ask needed() first and give a hot key back only when nothing
 * else uses its combination. Named actions are tied to the name, not to a combination: the
 * settings are read again at each check, so a changed shortcut takes effect without touching the
 * handler maps. Since needed() looks at live state, its callers must update that state first or
 * exclude the name.
 */
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QVariantMap>

#include <algorithm>

namespace KeyboardShortcuts {

QString Registry::settingsKey(const Name& name) {
    return QStringLiteral("KeyboardShortcuts_") + name.rawValue;
}

Registry::Registry(config_t config) : _config(std::move(config)) {
    // The handler captures this, so it must not outlive the registry; the destructor replaces it
    // with an empty one.
    _config.hotKeys->setActivationHandler([this] { retryRefused(); });
}

Registry::~Registry() {
    _config.hotKeys->setActivationHandler({});
    for (const Shortcut& shortcut : _registeredShortcuts)
        _config.hotKeys->unregister(shortcut);
}

void Registry::registerIfNeeded(const Shortcut& shortcut) {
    if (_registeredShortcuts.count(shortcut))
        return;
    // A refused grab stays out of the set, so that the next attach or activation asks again.
    if (_config.hotKeys->registerShortcut(
            shortcut, [this](const Shortcut& pressed) { handleOnKeyDown(pressed); },
            [this](const Shortcut& released) { handleOnKeyUp(released); }))
        _registeredShortcuts.insert(shortcut);
}

void Registry::unregisterShortcut(const Shortcut& shortcut) {
    _config.hotKeys->unregister(shortcut);
    _registeredShortcuts.erase(shortcut);
}

// A name counts only if it has an action, is not disabled and its stored shortcut equals this one;
// a name with no shortcut yields an empty optional, which equals no combination. Disabling a name
// has no effect on actions attached by value, which are checked first.
bool Registry::needed(const Shortcut& shortcut, const Name* except) const {
    if (const auto found = _keyUpHandlers.find(shortcut);
        found != _keyUpHandlers.end() && !found->second.empty())
        return true;
    for (const auto* map : {&_userDefaultsKeyDownHandlers, &_userDefaultsKeyUpHandlers})
        for (const auto& [name, actions] : *map)
            if (!actions.empty() && (!except || !(name == *except)) && !_disabled.count(name) &&
                getShortcut(name) == shortcut)
                return true;
    return false;
}

// Walks everything that could want a hot key; combinations already held return at once from
// registerIfNeeded, so only the refused ones are asked for again.
void Registry::retryRefused() {
    for (const auto& [shortcut, actions] : _keyUpHandlers)
        if (!actions.empty())
            registerIfNeeded(shortcut);
    for (const auto* map : {&_userDefaultsKeyDownHandlers, &_userDefaultsKeyUpHandlers})
        for (const auto& [name, actions] : *map)
            if (const auto shortcut = getShortcut(name);
                shortcut && !actions.empty() && !_disabled.count(name))
                registerIfNeeded(*shortcut);
}

Registry::token_t Registry::onKeyUp(const Shortcut& shortcut, action_t action) {
    // Tokens start at 1 and are not reused, not even after removeAllHandlers, so an old token
    // cannot remove a newer action.
    const token_t token = ++_lastToken;
    _keyUpHandlers[shortcut].push_back({token, std::move(action)});
    registerIfNeeded(shortcut);
    return token;
}

void Registry::release(token_t token) {
    for (auto& [shortcut, attached] : _keyUpHandlers) {
        const auto found = std::find_if(attached.begin(), attached.end(),
                                        [&](const attached_t& a) { return a.token == token; });
        if (found == attached.end())
            continue;
        attached.erase(found);
        // A copy, because shortcut refers to the key inside the map node, which the erase below
        // destroys.
        const Shortcut released = shortcut;
        if (attached.empty())
            _keyUpHandlers.erase(released);
        if (!needed(released))
            unregisterShortcut(released);
        // The erase may have invalidated the loop's iterator, so the loop must not go on; a token
        // belongs to one action anyway.
        return;
    }
}

Name Registry::name(const QString& rawValue, std::optional<Shortcut> defaultShortcut) {
    Name name{rawValue, defaultShortcut};
    // Asks contains rather than getShortcut: a shortcut the user removed is stored as false, which
    // counts as present, so the default does not come back.
    if (defaultShortcut && !_config.settings->contains(settingsKey(name)))
        store(*defaultShortcut, name);
    return name;
}

std::optional<Shortcut> Registry::getShortcut(const Name& name) const {
    // The settings file keeps no types: a stored false reads back as the text "false", which is
    // no JSON object, so it reads as none like the Boolean.
    const QVariant value = _config.settings->value(settingsKey(name));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return Shortcut::fromJson(value.toString().toUtf8());
}

void Registry::store(const Shortcut& shortcut, const Name& name) {
    const QString json = QString::fromUtf8(shortcut.toJson());
    // The settings still hold the old combination here, so the name itself would count as needing
    // it; passing it as the exception leaves only the others. If two names share the combination,
    // the hot key stays for the second.
    if (const auto old = getShortcut(name); old && !needed(*old, &name))
        unregisterShortcut(*old);
    // Storing a shortcut also ends an earlier disable of the name.
    _disabled.erase(name);
    registerIfNeeded(shortcut);
    _config.settings->set_value(settingsKey(name), json);
    post(name);
}

void Registry::remove(const Name& name) {
    const auto old = getShortcut(name);
    if (!old)
        return;
    // Written before needed() is asked: the name then reads as having no shortcut and no longer
    // holds on to the old combination, so no exception is passed.
    _config.settings->set_value(settingsKey(name), false);
    if (!needed(*old))
        unregisterShortcut(*old);
    post(name);
}

void Registry::post(const Name& name) {
    // Callers post after writing the settings, so an observer that reads the shortcut gets the new
    // value.
    _config.center->post(QString::fromLatin1(shortcutByNameDidChange), nullptr,
                         {{QStringLiteral("name"), name.rawValue}});
}

void Registry::setShortcut(const std::optional<Shortcut>& shortcut, const Name& name) {
    if (shortcut)
        store(*shortcut, name);
    else
        remove(name);
}

// A name without a default ends up with no shortcut, as setShortcut then goes to remove.
void Registry::reset(const std::vector<Name>& names) {
    for (const Name& name : names)
        setShortcut(name.defaultShortcut, name);
}

void Registry::onKeyDown(const Name& name, action_t action) {
    _userDefaultsKeyDownHandlers[name].push_back(std::move(action));
    enable(name);
}

void Registry::onKeyUp(const Name& name, action_t action) {
    _userDefaultsKeyUpHandlers[name].push_back(std::move(action));
    enable(name);
}

// Also the second half of attaching by name, so adding an action to a disabled name turns the
// whole name on again.
void Registry::enable(const Name& name) {
    _disabled.erase(name);
    if (const auto shortcut = getShortcut(name))
        registerIfNeeded(*shortcut);
}

void Registry::disable(const Name& name) {
    if (const auto shortcut = getShortcut(name)) {
        _disabled.insert(name);
        if (!needed(*shortcut, &name))
            unregisterShortcut(*shortcut);
    }
}

void Registry::removeAllHandlers() {
    _config.hotKeys->unregisterAll();
    _registeredShortcuts.clear();
    _keyUpHandlers.clear();
    _userDefaultsKeyDownHandlers.clear();
    _userDefaultsKeyUpHandlers.clear();
    _disabled.clear();
}

// Only named actions run on key down; those attached by value wait for key up. While paused the
// hot keys stay grabbed and their events are dropped here.
void Registry::handleOnKeyDown(const Shortcut& shortcut) {
    if (_isPaused)
        return;
    // Copies throughout: an action may attach or release others.
    const auto names = _userDefaultsKeyDownHandlers;
    // The actions come from the copy, but _disabled and the settings are read live: if one action
    // disables a name, that name is skipped when its turn comes later in the loop.
    for (const auto& [name, actions] : names)
        if (!_disabled.count(name) && getShortcut(name) == shortcut)
            for (const auto& action : actions)
                action();
}

void Registry::handleOnKeyUp(const Shortcut& shortcut) {
    if (_isPaused)
        return;
    if (const auto found = _keyUpHandlers.find(shortcut); found != _keyUpHandlers.end()) {
        // With this copy, an action released by an earlier one during the same key event still
        // runs once.
        const auto attached = found->second;
        for (const auto& a : attached)
            a.action();
    }
    const auto names = _userDefaultsKeyUpHandlers;
    for (const auto& [name, actions] : names)
        if (!_disabled.count(name) && getShortcut(name) == shortcut)
            for (const auto& action : actions)
                action();
}

} // namespace KeyboardShortcuts
