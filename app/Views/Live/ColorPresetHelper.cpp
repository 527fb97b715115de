/*
 * Holds the preset names and the selected one, and steps through them in list order. Both step
 * methods go through set_color_preset(), which selects at once and calls on_change after a delay.
 */
#include "app/Views/Live/ColorPresetHelper.hpp"

std::shared_ptr<ColorPresetHelper> ColorPresetHelper::make(platform::main_queue_t& queue) {
    return std::shared_ptr<ColorPresetHelper>(new ColorPresetHelper(queue));
}

void ColorPresetHelper::set_color_preset(const QString& name) {
    set_selected_color_preset(name);
    // The captured shared pointer keeps the helper alive until the delay ends, and on_change is
    // looked up only then. Quick changes each schedule their own call.
    _queue.after(change_delay, [self = shared_from_this()] {
        if (self->on_change)
            self->on_change();
    });
}

void ColorPresetHelper::change_color_preset_up() {
    const qsizetype i = _presets.indexOf(_selected);
    // Covers the first preset (0) and a selection missing from the list (-1): neither moves.
    if (i <= 0)
        return;
    set_color_preset(_presets.at(i - 1));
}

void ColorPresetHelper::change_color_preset_down() {
    const qsizetype i = _presets.indexOf(_selected);
    if (i < 0 || i >= _presets.size() - 1)
        return;
    set_color_preset(_presets.at(i + 1));
}

void ColorPresetHelper::set_color_presets(const QStringList& presets) {
    _presets = presets;
    Q_EMIT color_presetsChanged();
}

void ColorPresetHelper::set_selected_color_preset(const QString& name) {
    _selected = name;
    Q_EMIT selected_color_presetChanged();
}

#include "moc_ColorPresetHelper.cpp"
