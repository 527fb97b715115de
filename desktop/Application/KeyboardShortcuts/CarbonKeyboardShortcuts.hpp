#pragma once

// The hot-key layer between shortcut values and the windowing system's grabs: one record per
// hot key taken, ids counted from 1 by attempts (a refused attempt spends its id), and the
// backend's presses and releases turned back into the callbacks given at registration.
//
// On X11 both the command and the control bit grab Ctrl, option grabs Alt and shift Shift.
// Main thread only.

#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"
#include "platform/carbon/hot_key_backend.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace KeyboardShortcuts {

class CarbonKeyboardShortcuts {
public:
    using callback_t = std::function<void(const Shortcut&)>;

    struct config_t {
        // None where the windowing system has no hot keys: every registration is then refused.
        std::shared_ptr<platform::hot_key_backend_t> backend;
        // The system's own hot keys; none are known on this platform.
        std::function<std::vector<Shortcut>()> system;
    };

    explicit CarbonKeyboardShortcuts(config_t config);
    ~CarbonKeyboardShortcuts();
    CarbonKeyboardShortcuts(const CarbonKeyboardShortcuts&) = delete;
    CarbonKeyboardShortcuts& operator=(const CarbonKeyboardShortcuts&) = delete;

    // Takes the shortcut as a hot key; false, with nothing recorded, when it has no grab here
    // (a code or mask outside 0 to 2^32 - 1, a key without a symbol) or the grab is refused.
    bool registerShortcut(const Shortcut& shortcut, callback_t onKeyDown, callback_t onKeyUp);
    // Every hot key of that value.
    void unregister(const Shortcut& shortcut);
    void unregisterAll();

    std::vector<Shortcut> system() const;
    // F12 alone never counts.
    bool isSystemHotKey(const Shortcut& shortcut) const;

    // The grab a shortcut takes, or none.
    static std::optional<platform::hot_key_t> grabOf(const Shortcut& shortcut);

    // True when the id is one of ours and the kind a press or release, after its callback.
    bool handleEvent(std::uint32_t id, platform::hot_key_backend_t::kind_t kind);

    // Called each time the application becomes active (after the backend took its grabs).
    void setActivationHandler(std::function<void()> handler);

    // The last id handed out.
    std::int64_t hotKeyId() const { return _hotKeyId; }
    std::size_t count() const { return _hotKeys.size(); }

private:
    struct HotKey {
        Shortcut shortcut;
        std::int64_t carbonHotKeyId;
        callback_t onKeyDown;
        callback_t onKeyUp;
    };

    config_t _config;
    std::map<std::int64_t, HotKey> _hotKeys;
    std::int64_t _hotKeyId = 0;
    // Refused combinations already logged.
    std::vector<Shortcut> _refused;
    std::function<void()> _onActivation;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace KeyboardShortcuts
