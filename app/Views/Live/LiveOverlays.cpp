/*
 * Turns raw live figures into what the overlays show, and a title band double click into a change
 * of window state. The free functions take plain values and do the work. LiveOverlayText puts
 * QML's variants through health_of first, so that word, colour and tooltip come from one three-way
 * reading of health. A double click runs from the focused window and the setting through
 * double_click_action to perform.
 */
#include "app/Views/Live/LiveOverlays.hpp"

#include "app/Views/Colors.hpp"

#include "platform/foundation/desktop_settings.hpp"

#include <QGuiApplication>
#include <QWindow>

namespace LiveOverlays {

QString seconds_text(double seconds) {
    return QString::asprintf("%.2f s", seconds);
}

QString timing_accessible_label(double lag, double smoothed_lag, double offset) {
    return QStringLiteral("Lag ") + seconds_text(lag) + QStringLiteral(", average lag ") +
           seconds_text(smoothed_lag) + QStringLiteral(", offset ") + seconds_text(offset);
}

QColor platform_green() {
    return QColor(52, 199, 89);
}

QColor platform_grey() {
    return QColor(142, 142, 147);
}

health_state_t health_state(std::optional<bool> is_healthy) {
    if (!is_healthy)
        return {QStringLiteral("Loading"), platform_grey()};
    if (*is_healthy)
        return {QStringLiteral("Good"), platform_green()};
    return {QStringLiteral("Poor"), Colors::Red()};
}

// The word is lowered for use after the colon: "System" with no figure gives "System: loading".
QString badge_tooltip(const QString& title, std::optional<bool> is_healthy) {
    return title + QStringLiteral(": ") + health_state(is_healthy).word.toLower();
}

// The match is case-sensitive, so "maximize" gives nothing, as does an empty text that is set.
double_click_t double_click_action(const std::optional<QString>& setting) {
    const QString action = setting.value_or(QStringLiteral("Maximize"));
    if (action == QLatin1String("Minimize"))
        return double_click_t::minimize;
    if (action == QLatin1String("Maximize"))
        return double_click_t::zoom;
    return double_click_t::nothing;
}

// Only one state bit is touched. Minimising keeps the maximised bit beside it; zooming flips it,
// so a second double click undoes the first.
void perform(QWindow& window, double_click_t action) {
    const Qt::WindowStates states = window.windowStates();
    if (action == double_click_t::minimize)
        window.setWindowStates(states | Qt::WindowMinimized);
    else if (action == double_click_t::zoom)
        window.setWindowStates(states ^ Qt::WindowMaximized);
}

} // namespace LiveOverlays

LiveOverlayText::LiveOverlayText(QObject* parent, setting_t setting)
    : QObject(parent),
      _setting(setting ? std::move(setting) : setting_t(platform::title_bar_double_click_action)) {}

// A null counts as no figure just like undefined; without this check toBool would turn both into
// false and show "Poor".
std::optional<bool> LiveOverlayText::health_of(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toBool();
}

QString LiveOverlayText::state_word(const QVariant& is_healthy) const {
    return LiveOverlays::health_state(health_of(is_healthy)).word;
}

QColor LiveOverlayText::state_colour(const QVariant& is_healthy) const {
    return LiveOverlays::health_state(health_of(is_healthy)).colour;
}

QString LiveOverlayText::tooltip(const QString& title, const QVariant& is_healthy) const {
    return LiveOverlays::badge_tooltip(title, health_of(is_healthy));
}

// The setting is asked for at each double click, not once at construction.
void LiveOverlayText::handle_double_click() const {
    QWindow* window = QGuiApplication::focusWindow();
    if (!window)
        return;
    LiveOverlays::perform(*window, LiveOverlays::double_click_action(_setting()));
}

#include "moc_LiveOverlays.cpp"
