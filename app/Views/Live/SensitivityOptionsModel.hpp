#pragma once

// The PTZ sensitivity panel: the input whose sliders show ("Joystick" or "Keyboard"), the pan,
// tilt and zoom values of both inputs read from the settings when the panel is made, and each
// slider's move kept within -1 ... 1 and written at once under its key, where the player views
// read it on their own change signal. Values changed elsewhere are not read again while the
// panel lives. Main thread only.

#include "app/Classes/LiveWindows.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <memory>

class SensitivityOptionsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selected_hid READ selected_hid WRITE set_selected_hid NOTIFY changed)
    Q_PROPERTY(QStringList hids READ hids CONSTANT)
    Q_PROPERTY(QStringList labels READ labels CONSTANT)
    // The selected input's pan, tilt and zoom.
    Q_PROPERTY(QVariantList values READ values NOTIFY changed)

public:
    enum class HID { joystick, keyboard };
    static constexpr double lower = -1.0;
    static constexpr double upper = 1.0;

    // The settings prefix whose keys a window of the type edits: a panorama steers a virtual
    // camera, as a live stream does, so both edit "livestream"; every other type "ptz".
    static QString prefix_for(LivePlayerType type);

    SensitivityOptionsModel(std::shared_ptr<platform::settings_store_t> settings, LivePlayerType type,
                            QObject* parent = nullptr);

    QString selected_hid() const;
    void set_selected_hid(const QString& text);
    QStringList hids() const { return {QStringLiteral("Joystick"), QStringLiteral("Keyboard")}; }
    QStringList labels() const {
        return {QStringLiteral("Pan"), QStringLiteral("Tilt"), QStringLiteral("Zoom")};
    }
    QVariantList values() const;
    const std::array<double, 3>& values_of(HID hid) const;
    // In the order pan, tilt, zoom.
    const std::array<QString, 3>& keys_of(HID hid) const;

    // A slider of the selected input moved to the value.
    Q_INVOKABLE void set_value(int index, double value);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<platform::settings_store_t> _settings;
    HID _selected = HID::joystick;
    std::array<std::array<QString, 3>, 2> _keys;
    std::array<std::array<double, 3>, 2> _values{};
};
