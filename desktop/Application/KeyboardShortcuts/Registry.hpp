#pragma once

// Actions attached to key combinations, each combination taken once as a hot key while any
// action needs it, and the named shortcuts stored in the settings under "KeyboardShortcuts_"
// and the name: the shortcut's JSON text, or false once the user removed it.
//
// Attaching by value hands back a token; releasing it removes that action alone, and the hot key
// goes when no action still needs its combination. A combination whose grab was refused is tried
// again at the next attach and at the application's next activation. Main thread only.

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Name.hpp"
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class notification_center_t;
class settings_store_t;
} // namespace platform

namespace KeyboardShortcuts {

class Registry {
public:
    using action_t = std::function<void()>;
    using token_t = std::uint64_t;

    struct config_t {
        CarbonKeyboardShortcuts* hotKeys = nullptr;
        std::shared_ptr<platform::settings_store_t> settings;
        platform::notification_center_t* center = nullptr;
    };

    // Posted after every change of a stored shortcut, with {"name": the name's rawValue}.
    static constexpr const char* shortcutByNameDidChange = "KeyboardShortcuts_shortcutByNameDidChange";
    static QString settingsKey(const Name& name);

    explicit Registry(config_t config);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    token_t onKeyUp(const Shortcut& shortcut, action_t action);
    // Removes the token's action; an unknown or released token is no error.
    void release(token_t token);

    // A name; with a default and nothing at all stored under it, the default is stored.
    Name name(const QString& rawValue, std::optional<Shortcut> defaultShortcut = std::nullopt);
    std::optional<Shortcut> getShortcut(const Name& name) const;
    void setShortcut(const std::optional<Shortcut>& shortcut, const Name& name);
    void reset(const std::vector<Name>& names);
    void onKeyDown(const Name& name, action_t action);
    void onKeyUp(const Name& name, action_t action);
    void enable(const Name& name);
    void disable(const Name& name);
    // Every hot key and every action goes; stored shortcuts stay.
    void removeAllHandlers();

    bool isPaused() const { return _isPaused; }
    void setPaused(bool paused) { _isPaused = paused; }

    // Where the change notification is posted.
    platform::notification_center_t& center() const { return *_config.center; }

    bool isRegistered(const Shortcut& shortcut) const { return _registeredShortcuts.count(shortcut) != 0; }

    void handleOnKeyDown(const Shortcut& shortcut);
    void handleOnKeyUp(const Shortcut& shortcut);

private:
    struct attached_t {
        token_t token;
        action_t action;
    };

    void registerIfNeeded(const Shortcut& shortcut);
    void unregisterShortcut(const Shortcut& shortcut);
    // Whether an action by value, or by a name other than except, still needs the combination.
    bool needed(const Shortcut& shortcut, const Name* except = nullptr) const;
    void store(const Shortcut& shortcut, const Name& name);
    void remove(const Name& name);
    void post(const Name& name);
    void retryRefused();

    config_t _config;
    std::unordered_set<Shortcut> _registeredShortcuts;
    std::unordered_map<Shortcut, std::vector<attached_t>> _keyUpHandlers;
    std::unordered_map<Name, std::vector<action_t>> _userDefaultsKeyDownHandlers;
    std::unordered_map<Name, std::vector<action_t>> _userDefaultsKeyUpHandlers;
    // Names whose hot key was given back on request: an activation does not take it again.
    std::unordered_set<Name> _disabled;
    token_t _lastToken = 0;
    bool _isPaused = false;
};

} // namespace KeyboardShortcuts
