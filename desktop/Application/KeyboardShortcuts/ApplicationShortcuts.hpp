#pragma once

// The application's one keyboard-shortcut layer, for the life of the process: the windowing
// system's hot keys (X11's grabs; elsewhere a filter of the application's own key events; none
// without a GUI application, logged once), the hot-key layer over them and the
// registry over the settings and the notification centre. Torn down registry first, backend
// last, so that no release reaches a backend that is gone. Main thread only.

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/RecorderCocoa.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"

#include <memory>

class MenuModel;

namespace platform {
class hot_key_backend_t;
class notification_center_t;
class settings_store_t;
} // namespace platform

namespace KeyboardShortcuts {

class ApplicationShortcuts {
public:
    struct config_t {
        std::shared_ptr<platform::settings_store_t> settings;
        platform::notification_center_t* center = nullptr;
        // None: no hot keys, while names and their stored shortcuts still work.
        std::shared_ptr<platform::hot_key_backend_t> backend;
    };

    explicit ApplicationShortcuts(config_t config);
    ~ApplicationShortcuts();
    ApplicationShortcuts(const ApplicationShortcuts&) = delete;
    ApplicationShortcuts& operator=(const ApplicationShortcuts&) = delete;

    // Over X11's grabs when the application runs on X11, else over its own key events.
    static std::unique_ptr<ApplicationShortcuts>
    forThisPlatform(std::shared_ptr<platform::settings_store_t> settings,
                    platform::notification_center_t& center);

    bool hasHotKeys() const { return _backend != nullptr; }
    CarbonKeyboardShortcuts& hotKeys() { return *_hotKeys; }
    Registry& registry() { return *_registry; }

    // A recorder field's model for the name, refusing the menu's keys and the system's; its
    // beeps ring the X bell.
    std::unique_ptr<RecorderCocoa> makeRecorder(Name name, const MenuModel* menu,
                                                RecorderCocoa::on_change_t onChange = {});

private:
    platform::notification_center_t* _center;
    std::shared_ptr<platform::hot_key_backend_t> _backend;
    std::unique_ptr<CarbonKeyboardShortcuts> _hotKeys;
    std::unique_ptr<Registry> _registry;
};

} // namespace KeyboardShortcuts
