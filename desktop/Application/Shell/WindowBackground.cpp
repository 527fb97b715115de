/*
 * Puts an item behind the window's content and turns a double click on it into a change of the
 * window's state. The press, release and ungrab handlers only keep track of whether the item holds
 * the current press, which the double click handler then requires.
 */
#include "desktop/Application/Shell/WindowBackground.hpp"

#include <QMouseEvent>

#include <limits>

WindowBackground::WindowBackground(QQuickWindow& window, setting_t setting)
    : QQuickItem(window.contentItem()), _setting(std::move(setting)) {
    setObjectName(QStringLiteral("window_background"));
    setZ(std::numeric_limits<qreal>::lowest());
    setAcceptedMouseButtons(Qt::LeftButton);
    QQuickItem* content = window.contentItem();
    setSize(content->size());
    // The size set above is only a snapshot; these two connections carry later resizes over.
    connect(content, &QQuickItem::widthChanged, this, [this, content] { setWidth(content->width()); });
    connect(content, &QQuickItem::heightChanged, this, [this, content] { setHeight(content->height()); });
}

void WindowBackground::double_click(QWindow& window, const std::optional<QString>& setting) {
    const QString action = setting.value_or(QStringLiteral("Maximize"));
    const Qt::WindowStates states = window.windowStates();
    // Minimising adds its flag and keeps a maximised one, while maximising flips only its own
    // flag, so a second double click undoes the first.
    if (action.compare(QLatin1String("minimize"), Qt::CaseInsensitive) == 0)
        window.setWindowStates(states | Qt::WindowMinimized);
    else if (action.compare(QLatin1String("maximize"), Qt::CaseInsensitive) == 0)
        window.setWindowStates(states ^ Qt::WindowMaximized);
}

void WindowBackground::mousePressEvent(QMouseEvent* event) {
    _pressed = true;
    event->accept();
}

void WindowBackground::mouseReleaseEvent(QMouseEvent* event) {
    _pressed = false;
    event->accept();
}

void WindowBackground::mouseDoubleClickEvent(QMouseEvent* event) {
    // A control above took the second press: the double click is its own.
    if (!_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (QQuickWindow* shown = window())
        double_click(*shown, _setting ? _setting() : std::nullopt);
}

void WindowBackground::mouseUngrabEvent() {
    // When the grab is lost no release comes here, so the press is forgotten now.
    _pressed = false;
}

#include "moc_WindowBackground.cpp"
