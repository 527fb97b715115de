/*
 * Keeps one table of settings keys and one of values, both indexed by input and then by axis. The
 * constructor fills the keys first, because the values are read through them. Choosing an input
 * only changes which row values() returns and set_value() writes.
 */
#include "app/Views/Live/SensitivityOptionsModel.hpp"

#include "Classes/PTZMovement.hpp"

#include <algorithm>
#include <cmath>

QString SensitivityOptionsModel::prefix_for(LivePlayerType type) {
    return type == LivePlayerType::livestream || type == LivePlayerType::camera_preview_pano
               ? QStringLiteral("livestream")
               : QStringLiteral("ptz");
}

SensitivityOptionsModel::SensitivityOptionsModel(std::shared_ptr<platform::settings_store_t> settings,
                                                 LivePlayerType type, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    // The player views' own keys, so that both sides always name the same ones.
    const bool ptz = prefix_for(type) == QLatin1String("ptz");
    _keys = {PTZMovement::sensitivityKeys(ptz, true), PTZMovement::sensitivityKeys(ptz, false)};
    // Without a store the values stay 0 and set_value() changes them in memory only.
    if (!_settings)
        return;
    for (std::size_t hid = 0; hid < 2; ++hid)
        for (std::size_t i = 0; i < 3; ++i) {
            bool ok = false;
            const double value = _settings->value(_keys[hid][i]).toDouble(&ok);
            // A missing, unreadable or infinite entry becomes 0.
            _values[hid][i] = ok && std::isfinite(value) ? value : 0.0;
        }
}

QString SensitivityOptionsModel::selected_hid() const {
    return hids().at(int(_selected));
}

void SensitivityOptionsModel::set_selected_hid(const QString& text) {
    const qsizetype found = hids().indexOf(text);
    // The position in hids() is cast to HID, so the list and the enum must keep the same order.
    if (found < 0 || HID(found) == _selected)
        return;
    _selected = HID(found);
    Q_EMIT changed();
}

QVariantList SensitivityOptionsModel::values() const {
    const auto& selected = _values[std::size_t(_selected)];
    return {selected[0], selected[1], selected[2]};
}

const std::array<double, 3>& SensitivityOptionsModel::values_of(HID hid) const {
    return _values[std::size_t(hid)];
}

const std::array<QString, 3>& SensitivityOptionsModel::keys_of(HID hid) const {
    return _keys[std::size_t(hid)];
}

void SensitivityOptionsModel::set_value(int index, double value) {
    // NaN is refused because clamp would let it through; 1.7 is kept as 1.0, and minus infinity as
    // -1.0.
    if (index < 0 || index > 2 || std::isnan(value))
        return;
    const double kept = std::clamp(value, lower, upper);
    _values[std::size_t(_selected)][std::size_t(index)] = kept;
    if (_settings)
        _settings->set_value(_keys[std::size_t(_selected)][std::size_t(index)], kept);
    Q_EMIT changed();
}

#include "moc_SensitivityOptionsModel.cpp"
