/*
 * Offers rows of colour texts and hands a chosen one to the player's drawing menu before hiding
 * the dialog; without a store or player a choice does nothing.
 */
#include "app/Views/Player/Dialogs/ColorPickerDialogModel.hpp"

#include "app/Classes/Player.hpp"

const std::vector<QStringList>& ColorPickerDialogModel::palette() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<QStringList> rows{
        {"#000000", "#0000FF", "#800080", "#FFFF00"},
        {"#FFC0CB", "#00FF00", "#FFA500", "#FF0000"},
        {"#FFFFFF", "#FF0000", "#013220", "#964B00"},
    };
    return rows;
}

void ColorPickerDialogModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    _store = store;
    Q_EMIT data_storeChanged();
}

void ColorPickerDialogModel::set_colors(const QVariantList& rows) {
    _colors = rows;
    Q_EMIT colorsChanged();
}

void ColorPickerDialogModel::choose(const QString& hex) {
    auto* player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    if (!player)
        return;
    player->drawing_buttons_menu()->color_picker_value_changed(hex);
    player->set_is_color_picker_dialog_shown(false);
}

#include "moc_ColorPickerDialogModel.cpp"
