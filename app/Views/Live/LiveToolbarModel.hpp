#pragma once

// A live window's toolbar: which buttons its strip holds for the window's type and the user, the
// one option panel open at a time (colour presets, resolution, sensitivities), the joystick mode's
// cycle, the wiper, the reload, and one button per default tag that starts and stops a tag on the
// window's view, also from the window's tag shortcut. The joystick mode and the tags' state live
// with the window's wrapper, so that a toolbar made again shows them; the panels start closed.
// QML's LiveToolbar makes one over the window's content model. Main thread only.

#include "app/Views/Live/LivePlayerViewModel.hpp"
#include "app/Views/Live/SensitivityOptionsModel.hpp"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class LiveToolbarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(LivePlayerViewModel* content READ content WRITE set_content NOTIFY contentChanged)
    // The strip's buttons other than the default tags, in order: "joystick", "wiper",
    // "color_presets", "resolution", "sensitivities", "reload".
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY buttonsChanged)
    // One {index, label, active} per shown default tag, in index order.
    Q_PROPERTY(QVariantList default_tags READ default_tags NOTIFY default_tagsChanged)
    Q_PROPERTY(bool show_color_preset_options READ show_color_preset_options NOTIFY panelsChanged)
    Q_PROPERTY(bool show_resolution_options READ show_resolution_options NOTIFY panelsChanged)
    Q_PROPERTY(bool show_sensitivity_options READ show_sensitivity_options NOTIFY panelsChanged)
    // Made afresh each time its panel opens.
    Q_PROPERTY(SensitivityOptionsModel* sensitivity READ sensitivity NOTIFY panelsChanged)
    Q_PROPERTY(QString joystick_mode READ joystick_mode NOTIFY joystick_modeChanged)
    Q_PROPERTY(bool wants_background_joystick READ wants_background_joystick NOTIFY joystick_modeChanged)
    Q_PROPERTY(QStringList resolutions READ resolutions CONSTANT)
    Q_PROPERTY(QString selected_resolution READ selected_resolution NOTIFY selected_resolutionChanged)

public:
    enum class Resolution { lowres, highres };

    struct config_t {
        std::shared_ptr<LivePlayerWrapper> wrapper;
        std::shared_ptr<ColorPresetHelper> color_presets;
        LivePlayerType type = LivePlayerType::livestream;
        std::function<bool()> is_user_readonly;
        std::function<std::optional<User>()> user;
        std::function<CachedApi*()> cached_api;
        platform::notification_center_t* center = nullptr;
        std::shared_ptr<platform::settings_store_t> settings;
    };

    static QString text_of(Resolution resolution);
    static std::optional<Resolution> resolution_from(const QString& text);
    // A strip button's background: the on colour when on, else lighter under the pointer.
    Q_INVOKABLE static QColor toggle_background(bool is_on, const QColor& on_color, bool is_enabled,
                                                bool hover);
    // Posts the stop of every running tag of the window, with the id and name of its start.
    static void stop_default_tags(LivePlayerWrapper& wrapper, CachedApi* api);

    explicit LiveToolbarModel(QObject* parent = nullptr);
    LiveToolbarModel(config_t config, QObject* parent = nullptr);
    ~LiveToolbarModel() override;

    LivePlayerViewModel* content() const { return _content; }
    void set_content(LivePlayerViewModel* content);

    // On screen: the presets and the tags are read once, and the tag shortcut is heard.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void press_joystick();
    Q_INVOKABLE void press_wiper();
    Q_INVOKABLE void press_color_presets();
    Q_INVOKABLE void press_resolution();
    Q_INVOKABLE void press_sensitivities();
    Q_INVOKABLE void press_reload();
    // A row of the resolution panel: the panel closes, then the wrapper switches.
    Q_INVOKABLE void choose_resolution(const QString& text);
    Q_INVOKABLE void choose_color_preset(const QString& name);
    Q_INVOKABLE void toggle_default_tag(int index);

    void set_resolution(Resolution resolution);
    bool is_resolution_selected(Resolution resolution) const;
    void sync_color_preset_picker();
    void sync_default_tag_names();
    // The label of the user's default tag at the index; empty without a present name there.
    QString clean_default_tag_name(int index) const;

    QStringList buttons() const;
    QVariantList default_tags() const;
    bool show_color_preset_options() const { return _show_color_preset_options; }
    bool show_resolution_options() const { return _show_resolution_options; }
    bool show_sensitivity_options() const { return _show_sensitivity_options; }
    SensitivityOptionsModel* sensitivity() const { return _sensitivity.get(); }
    QString joystick_mode() const;
    bool wants_background_joystick() const;
    QStringList resolutions() const { return {text_of(Resolution::lowres), text_of(Resolution::highres)}; }
    QString selected_resolution() const;

Q_SIGNALS:
    void contentChanged();
    void buttonsChanged();
    void default_tagsChanged();
    void panelsChanged();
    void joystick_modeChanged();
    void selected_resolutionChanged();

private:
    void configure(config_t config);
    void set_panels(bool color_presets, bool resolution, bool sensitivity);
    bool is_user_readonly() const;
    std::optional<User> user() const;
    // The user's stored name at the index, when present.
    std::optional<QString> default_tag_name(int index) const;

    QPointer<LivePlayerViewModel> _content;
    std::optional<config_t> _config;
    bool _show_color_preset_options = false;
    bool _show_resolution_options = false;
    bool _show_sensitivity_options = false;
    std::unique_ptr<SensitivityOptionsModel> _sensitivity;
    bool _appeared = false;
    std::vector<QMetaObject::Connection> _connections;
};
