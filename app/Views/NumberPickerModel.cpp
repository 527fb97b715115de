/*
 * Leads arrows, scrolls and typed text through change(), which emits changed() even when the value
 * stays the same.
 */
#include "app/Views/NumberPickerModel.hpp"

#include <algorithm>
#include <cmath>

double NumberPickerModel::scroll_step(double d) {
    if (d == 0 || !std::isfinite(d))
        return 0;
    // Negative scrolls use min, since the larger step is the lower number: d = -10 gives -0.1,
    // while d = 2 would give 0.02 and is raised to 0.04.
    return d < 0 ? std::min(d / 100, -double(increment)) : std::max(d / 100, double(increment));
}

void NumberPickerModel::step(int direction) {
    if (direction != 0)
        change(_value + (direction > 0 ? increment : -increment));
}

void NumberPickerModel::scroll(double d) {
    const double by = scroll_step(d);
    if (by != 0)
        change(float(_value + by));
}

void NumberPickerModel::edited(const QString& text) {
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    // A refused text still emits valueChanged(), so that a bound field reads the old value again.
    if (ok && std::isfinite(value))
        change(value);
    else
        Q_EMIT valueChanged();
}

void NumberPickerModel::set_value(float value) {
    if (value == _value)
        return;
    _value = value;
    Q_EMIT valueChanged();
}

QString NumberPickerModel::text() const {
    return QString::number(double(_value), 'g', 6);
}

void NumberPickerModel::change(float value) {
    set_value(value);
    Q_EMIT changed(_value);
}

#include "moc_NumberPickerModel.cpp"
