/*
 * Turns a live window's config into toolbar state and passes button presses on to the window's
 * wrapper, its player and the API. Setting the content copies the view model's config into
 * configure(), which reconnects two change signals and announces the properties derived from it.
 * Until a config exists the getters give empty or default answers, and appeared() does nothing.
 * Tag and joystick state is written straight into the shared wrapper, so the methods that change
 * it through a button emit the matching signal themselves.
 */
#include "app/Views/Live/LiveToolbarModel.hpp"

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/LiveTexts.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "app/Views/Colors.hpp"

#include <QUuid>
#include <QVariantMap>

QString LiveToolbarModel::text_of(Resolution resolution) {
    return resolution == Resolution::highres ? QStringLiteral("High-Res") : QStringLiteral("Low-Res");
}

// Searches the labels made by text_of(), so both directions stay in step when a label changes. The
// match is exact: "High-Res" is found, "high-res" gives nullopt.
std::optional<LiveToolbarModel::Resolution> LiveToolbarModel::resolution_from(const QString& text) {
    for (const Resolution resolution : {Resolution::lowres, Resolution::highres})
        if (text == text_of(resolution))
            return resolution;
    return std::nullopt;
}

QColor LiveToolbarModel::toggle_background(bool is_on, const QColor& on_color, bool is_enabled, bool hover) {
    // The on state is tested first, so a button that is on keeps its colour even when disabled or
    // under the pointer.
    if (is_on)
        return on_color;
    return is_enabled && hover ? Colors::GrayMedium() : Colors::GrayMediumDark();
}

// Works on the wrapper alone, without a toolbar model, and therefore emits no default_tagsChanged.
// Without a view id or an API nothing is posted and the tags stay active.
void LiveToolbarModel::stop_default_tags(LivePlayerWrapper& wrapper, CachedApi* api) {
    if (!wrapper.view_id || !api)
        return;
    for (auto& tag : wrapper.default_tags) {
        if (!tag.active || !tag.last_id)
            continue;
        api->post_default_tag(*tag.last_id, tag.started_name, *wrapper.view_id);
        // Cleared after the post, so a second call finds nothing left to stop.
        tag.active = false;
    }
}

LiveToolbarModel::LiveToolbarModel(QObject* parent) : QObject(parent) {}

LiveToolbarModel::LiveToolbarModel(config_t config, QObject* parent) : QObject(parent) {
    configure(std::move(config));
}

// The observer added in appeared() captures this, so it has to go before the object does. The
// centre is a plain pointer and must outlive the model.
LiveToolbarModel::~LiveToolbarModel() {
    if (_config && _config->center)
        _config->center->remove_observers(this);
}

void LiveToolbarModel::set_content(LivePlayerViewModel* content) {
    // A null content is ignored: the last config stays in use, and its shared pointers keep the
    // wrapper and the presets alive.
    if (content == _content || !content)
        return;
    _content = content;
    const LivePlayerViewModel::config_t& from = content->config();
    // Filled by position, so the order here has to match the field order of config_t.
    configure({from.wrapper, from.color_presets, from.type, from.is_user_readonly, from.user, from.cached_api,
               from.center, from.settings});
    Q_EMIT contentChanged();
}

// The wrapper and the preset helper must not be null, as the other methods dereference them
// unchecked once a config is set.
void LiveToolbarModel::configure(config_t config) {
    // Connections to the former wrapper and presets are dropped first; otherwise a window no
    // longer shown would go on triggering this toolbar's signals.
    for (const auto& connection : _connections)
        disconnect(connection);
    _connections.clear();
    _config = std::move(config);
    // The strip follows the preset list (its button) and the resolution (the panel's rows).
    _connections.push_back(connect(_config->color_presets.get(), &ColorPresetHelper::color_presetsChanged,
                                   this, &LiveToolbarModel::buttonsChanged));
    _connections.push_back(connect(_config->wrapper.get(), &LivePlayerWrapper::is_high_resolutionChanged,
                                   this, &LiveToolbarModel::selected_resolutionChanged));
    Q_EMIT buttonsChanged();
    Q_EMIT default_tagsChanged();
    Q_EMIT joystick_modeChanged();
    Q_EMIT selected_resolutionChanged();
}

void LiveToolbarModel::appeared() {
    // The flag is set only once a config exists, so a call that comes too early does not use up
    // the single run.
    if (!_config || _appeared)
        return;
    _appeared = true;
    sync_color_preset_picker();
    sync_default_tag_names();
    // default_tags() returns its own list, so the toggles do not disturb the loop. Each tag flips
    // by itself: with tag 0 running and tag 1 idle, the shortcut stops 0 and starts 1.
    if (_config->center)
        _config->center->add_observer(NotificationNames::tagShortcutNotification, _config->wrapper.get(),
                                      this, [this](const platform::notification_t&) {
                                          // Every shown button, as if each were pressed.
                                          for (const QVariant& tag : default_tags())
                                              toggle_default_tag(
                                                  tag.toMap().value(QStringLiteral("index")).toInt());
                                      });
}

bool LiveToolbarModel::is_user_readonly() const {
    // The callback is tested before the call because calling an empty std::function throws.
    // Without a config or a callback the user counts as a writer.
    return _config && _config->is_user_readonly && _config->is_user_readonly();
}

std::optional<User> LiveToolbarModel::user() const {
    return _config && _config->user ? _config->user() : std::nullopt;
}

QStringList LiveToolbarModel::buttons() const {
    if (!_config)
        return {};
    const LivePlayerType type = _config->type;
    const bool writer = !is_user_readonly();
    const bool wide = type == LivePlayerType::livestream || type == LivePlayerType::camera_preview_pano;
    // The order of the appends is the order on the strip. A writer's livestream with presets gets
    // joystick, color_presets, resolution, sensitivities and reload; a read-only one gets
    // resolution and reload; a read-only bullet preview is left with reload alone.
    QStringList made;
    if (writer)
        made << QStringLiteral("joystick");
    if (writer && type == LivePlayerType::camera_preview_ptz)
        made << QStringLiteral("wiper");
    if (writer && wide && !_config->color_presets->color_presets().isEmpty())
        made << QStringLiteral("color_presets");
    if (wide)
        made << QStringLiteral("resolution");
    if (writer && type != LivePlayerType::camera_preview_bullet)
        made << QStringLiteral("sensitivities");
    made << QStringLiteral("reload");
    return made;
}

std::optional<QString> LiveToolbarModel::default_tag_name(int index) const {
    const auto known = user();
    if (!known || index < 0 || index >= known->preferences.default_tag_names.size())
        return std::nullopt;
    return known->preferences.default_tag_names.at(index);
}

QString LiveToolbarModel::clean_default_tag_name(int index) const {
    const auto name = default_tag_name(index);
    return name ? LiveTexts::clean_default_tag_name(*name) : QString();
}

QVariantList LiveToolbarModel::default_tags() const {
    if (!_config || is_user_readonly() || !user())
        return {};
    QVariantList made;
    const auto& tags = _config->wrapper->default_tags;
    // Runs over the wrapper's tag slots, not over the names, so a new name shows only after
    // sync_default_tag_names() has made its slot. With five slots and three names, slots 3 and 4
    // are left out but keep their state. The index stored is the slot's, which
    // toggle_default_tag() expects.
    for (int i = 0; i < int(tags.size()); ++i)
        if (default_tag_name(i))
            made.push_back(QVariantMap{{QStringLiteral("index"), i},
                                       {QStringLiteral("label"), clean_default_tag_name(i)},
                                       {QStringLiteral("active"), tags[std::size_t(i)].active}});
    return made;
}

void LiveToolbarModel::sync_default_tag_names() {
    const auto known = user();
    if (!_config || !known)
        return;
    // Grown to the names' count, never shrunk: what runs keeps its place.
    auto& tags = _config->wrapper->default_tags;
    const auto count = std::size_t(known->preferences.default_tag_names.size());
    if (tags.size() < count)
        tags.resize(count);
    // Emitted even when the size stays the same, because a name may have changed.
    Q_EMIT default_tagsChanged();
}

void LiveToolbarModel::toggle_default_tag(int index) {
    if (!_config)
        return;
    LivePlayerWrapper& wrapper = *_config->wrapper;
    if (!wrapper.view_id || index < 0 || std::size_t(index) >= wrapper.default_tags.size())
        return;
    auto& tag = wrapper.default_tags[std::size_t(index)];
    // Each start gets a fresh id and the stop reuses it. If the method returns below before
    // posting, the id remains on an inactive tag, which stop_default_tags() skips.
    if (!tag.active)
        tag.last_id = QUuid::createUuid();
    CachedApi* api = _config->cached_api ? _config->cached_api() : nullptr;
    const auto name = default_tag_name(index);
    if (!api || !tag.last_id || !name)
        return;
    // A stop pairs with its start: the start's name, whatever the preferences say by now.
    const QString posted = tag.active ? tag.started_name : *name;
    // Start and stop are the same call with the same id. A tag started as "A" and renamed "B"
    // while running is still stopped as "A"; the next start posts "B".
    api->post_default_tag(*tag.last_id, posted, *wrapper.view_id);
    tag.active = !tag.active;
    if (tag.active)
        tag.started_name = *name;
    Q_EMIT default_tagsChanged();
}

QString LiveToolbarModel::joystick_mode() const {
    // The leading :: is needed, since the member text_of(Resolution) hides the free function for
    // joystick modes.
    return _config ? ::text_of(_config->wrapper->joystick_mode) : QString();
}

bool LiveToolbarModel::wants_background_joystick() const {
    return _config && _config->wrapper->joystick_mode == JoystickMode::background;
}

void LiveToolbarModel::press_joystick() {
    if (!_config)
        return;
    LivePlayerWrapper& wrapper = *_config->wrapper;
    // The cycle is foreground, background, disabled and back to foreground, so three presses
    // restore the mode.
    switch (wrapper.joystick_mode) {
    case JoystickMode::foreground:
        wrapper.joystick_mode = JoystickMode::background;
        break;
    case JoystickMode::background:
        wrapper.joystick_mode = JoystickMode::disabled;
        break;
    case JoystickMode::disabled:
        wrapper.joystick_mode = JoystickMode::foreground;
        break;
    }
    // Called after the new mode is stored, as it takes no argument that would tell it.
    wrapper.update_joystick();
    Q_EMIT joystick_modeChanged();
}

void LiveToolbarModel::press_wiper() {
    if (_config && _config->wrapper->player())
        _config->wrapper->player()->startWiper();
}

void LiveToolbarModel::press_reload() {
    if (!_config || !_config->wrapper->player())
        return;
    // The flag is raised before the encoder is asked to reload; this class never lowers it.
    _config->wrapper->set_is_reloading(true);
    _config->wrapper->player()->reloadEncoder();
}

// Callers pass at most one true, which keeps a single panel open.
void LiveToolbarModel::set_panels(bool color_presets, bool resolution, bool sensitivity) {
    _show_color_preset_options = color_presets;
    _show_resolution_options = resolution;
    // The model is replaced only when the flag flips, so a repeated call does not reset sliders in
    // use. Without a config the panel counts as shown while sensitivity() is null.
    if (sensitivity != _show_sensitivity_options) {
        _show_sensitivity_options = sensitivity;
        // A panel opened again starts from the stored values.
        _sensitivity = sensitivity && _config
                           ? std::make_unique<SensitivityOptionsModel>(_config->settings, _config->type)
                           : nullptr;
    }
    Q_EMIT panelsChanged();
}

void LiveToolbarModel::press_color_presets() {
    // Negating its own flag makes the press a toggle, and the two false values close the other
    // panels: with the resolution panel open, this press closes it and opens the presets.
    set_panels(!_show_color_preset_options, false, false);
}

void LiveToolbarModel::press_resolution() {
    set_panels(false, !_show_resolution_options, false);
}

void LiveToolbarModel::press_sensitivities() {
    set_panels(false, false, !_show_sensitivity_options);
}

// Emits nothing itself; selected_resolutionChanged follows from the wrapper's own signal,
// connected in configure().
void LiveToolbarModel::set_resolution(Resolution resolution) {
    if (!_config)
        return;
    if (resolution == Resolution::highres)
        _config->wrapper->set_resolution_high();
    else
        _config->wrapper->set_resolution_low();
}

bool LiveToolbarModel::is_resolution_selected(Resolution resolution) const {
    // Without a config the low resolution counts as selected.
    const bool high = _config && _config->wrapper->is_high_resolution();
    return resolution == Resolution::highres ? high : !high;
}

QString LiveToolbarModel::selected_resolution() const {
    return text_of(is_resolution_selected(Resolution::highres) ? Resolution::highres : Resolution::lowres);
}

void LiveToolbarModel::choose_resolution(const QString& text) {
    const auto resolution = resolution_from(text);
    // An unknown text leaves the panel open and the resolution as it was.
    if (!resolution)
        return;
    set_panels(false, false, false);
    set_resolution(*resolution);
}

// Leaves the panel open, unlike choose_resolution().
void LiveToolbarModel::choose_color_preset(const QString& name) {
    if (_config)
        _config->color_presets->set_color_preset(name);
}

void LiveToolbarModel::sync_color_preset_picker() {
    if (!_config || !_config->wrapper->source)
        return;
    const Source& source = *_config->wrapper->source;
    // The list goes in before the selection, so that the selected name meets the source's own
    // presets. Without a last preset this method selects nothing.
    _config->color_presets->set_color_presets(source.color_presets);
    if (source.last_color_preset)
        _config->color_presets->set_selected_color_preset(*source.last_color_preset);
}

#include "moc_LiveToolbarModel.cpp"
