#pragma once

// A live window's colour presets: the source's list, the selected name, steps up and down the
// list (no wrapping; the first of equal names counts), and the change callback half a second
// after each selection, one per selection, nothing merged. A pending callback keeps the helper
// alive until it has run. Main thread only.

#include "platform/dispatch/main_queue.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class ColorPresetHelper : public QObject, public std::enable_shared_from_this<ColorPresetHelper> {
    Q_OBJECT
    Q_PROPERTY(QString selected_color_preset READ selected_color_preset NOTIFY selected_color_presetChanged)
    Q_PROPERTY(
        QStringList color_presets READ color_presets WRITE set_color_presets NOTIFY color_presetsChanged)

public:
    static constexpr std::chrono::milliseconds change_delay{500};

    static std::shared_ptr<ColorPresetHelper> make(platform::main_queue_t& queue);

    Q_INVOKABLE void set_color_preset(const QString& name);
    Q_INVOKABLE void change_color_preset_up();
    Q_INVOKABLE void change_color_preset_down();

    const QString& selected_color_preset() const { return _selected; }
    const QStringList& color_presets() const { return _presets; }
    void set_color_presets(const QStringList& presets);
    // Only the selection, without the change callback: nothing goes to the site.
    void set_selected_color_preset(const QString& name);

    std::function<void()> on_change;

Q_SIGNALS:
    void selected_color_presetChanged();
    void color_presetsChanged();

private:
    explicit ColorPresetHelper(platform::main_queue_t& queue) : _queue(queue) {}

    platform::main_queue_t& _queue;
    QString _selected;
    QStringList _presets;
};
