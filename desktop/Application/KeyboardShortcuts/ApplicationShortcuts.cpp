/*
 * Builds the shortcut layers from the bottom up, backend, then hot keys, then registry, and takes
 * them down in reverse. The registry and the recorders hold plain pointers into these layers, so
 * neither may outlive this object.
 */
#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"

#include "platform/carbon/key_filter_hot_key_backend.hpp"
#include "platform/carbon/x11_bell.hpp"
#include "platform/carbon/x11_hot_key_backend.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include "utils/log.hpp"

namespace KeyboardShortcuts {

// Members initialise in declaration order, which this relies on: the backend is moved in first,
// then shared with the hot-key layer, whose address the registry takes. The empty second field
// means no list of system hot keys.
ApplicationShortcuts::ApplicationShortcuts(config_t config)
    : _center(config.center), _backend(std::move(config.backend)),
      _hotKeys(std::make_unique<CarbonKeyboardShortcuts>(CarbonKeyboardShortcuts::config_t{_backend, {}})),
      _registry(std::make_unique<Registry>(
          Registry::config_t{_hotKeys.get(), std::move(config.settings), config.center})) {}

ApplicationShortcuts::~ApplicationShortcuts() {
    _registry.reset();
    _hotKeys.reset();
    _backend.reset();
}

// The key filter is tried only when X11 yields no backend. With neither, the object is still built
// and hasHotKeys returns false.
std::unique_ptr<ApplicationShortcuts>
ApplicationShortcuts::forThisPlatform(std::shared_ptr<platform::settings_store_t> settings,
                                      platform::notification_center_t& center) {
    std::shared_ptr<platform::hot_key_backend_t> backend = platform::x11_hot_key_backend_t::create();
    if (!backend)
        backend = platform::key_filter_hot_key_backend_t::create();
    if (!backend)
        korvane::log_message("no hot keys: the application has no windows");
    return std::make_unique<ApplicationShortcuts>(config_t{std::move(settings), &center, std::move(backend)});
}

std::unique_ptr<RecorderCocoa> ApplicationShortcuts::makeRecorder(Name name, const MenuModel* menu,
                                                                  RecorderCocoa::on_change_t onChange) {
    auto recorder = std::make_unique<RecorderCocoa>(
        RecorderCocoa::config_t{_registry.get(), _hotKeys.get(), menu, _center}, std::move(name),
        std::move(onChange));
    // The lambda captures nothing, so the connection can last as long as the recorder without
    // depending on this object.
    QObject::connect(recorder.get(), &RecorderCocoa::beep, [] { platform::ring_x11_bell(); });
    return recorder;
}

} // namespace KeyboardShortcuts
