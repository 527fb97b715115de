#pragma once

// What the live overlays show, as values: the timing strip's figures, a health badge's state
// (word, colour, tooltip, accessible value), and the title band's double click, which minimises
// or zooms the focused window only for the exact words "Minimize" and "Maximize" (no setting
// reads as "Maximize"). QML reads them through the LiveOverlayText singleton.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWindow;

namespace LiveOverlays {

// "%.2f s": 0 → "0.00 s", -0.25 → "-0.25 s", 1.234 → "1.23 s".
QString seconds_text(double seconds);
QString timing_accessible_label(double lag, double smoothed_lag, double offset);

struct health_state_t {
    QString word;
    QColor colour;
};
health_state_t health_state(std::optional<bool> is_healthy);
QColor platform_green();
QColor platform_grey();
// "Network: poor"
QString badge_tooltip(const QString& title, std::optional<bool> is_healthy);

enum class double_click_t { minimize, zoom, nothing };
double_click_t double_click_action(const std::optional<QString>& setting);
// On the window: minimised, or maximised and back.
void perform(QWindow& window, double_click_t action);

} // namespace LiveOverlays

class LiveOverlayText : public QObject {
    Q_OBJECT

public:
    using setting_t = std::function<std::optional<QString>()>;

    // The double click's setting is the desktop's unless given.
    explicit LiveOverlayText(QObject* parent = nullptr, setting_t setting = {});

    Q_INVOKABLE QString seconds(double value) const { return LiveOverlays::seconds_text(value); }
    Q_INVOKABLE QString timing_label(double lag, double smoothed_lag, double offset) const {
        return LiveOverlays::timing_accessible_label(lag, smoothed_lag, offset);
    }
    // Undefined is no figure yet.
    Q_INVOKABLE QString state_word(const QVariant& is_healthy) const;
    Q_INVOKABLE QColor state_colour(const QVariant& is_healthy) const;
    Q_INVOKABLE QString tooltip(const QString& title, const QVariant& is_healthy) const;
    // The title band's double click, on the focused window.
    Q_INVOKABLE void handle_double_click() const;

    static std::optional<bool> health_of(const QVariant& value);

private:
    setting_t _setting;
};
