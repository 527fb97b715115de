#pragma once

// The window's own background: an item under everything a Qt Quick window shows, which takes the
// left presses that no control above it takes, so that a double click there does what a double
// click on a title bar does by the desktop's setting ("Minimize" minimises, "Maximize" zooms, in
// any letter case; absent reads as "Maximize"; anything else does nothing). A single click does
// nothing, and what the controls take never reaches it.
//
// An item at the bottom rather than a look at the window's events after their delivery, which in
// Qt Quick 6.4 tells nothing reliable: a double click comes out accepted where no item is and
// unaccepted over a mouse area that took its press, and a press that a pointer handler grabs
// comes out unaccepted. Qt Quick hands a double click to whoever holds the second press, so the
// background sees only those of its own; it still checks that it holds the press, so that a
// double click declined by the control that took it never turns into the window's.

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <functional>
#include <optional>

class WindowBackground : public QQuickItem {
    Q_OBJECT
public:
    // The desktop's setting, read at each double click.
    using setting_t = std::function<std::optional<QString>()>;

    // Lies under the window's content item's children and follows its size; the content item
    // owns it.
    WindowBackground(QQuickWindow& window, setting_t setting);

    // The title bar's double click on the window by the setting: minimise, zoom (maximised ↔
    // normal) or nothing.
    static void double_click(QWindow& window, const std::optional<QString>& setting);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    setting_t _setting;
    bool _pressed = false;
};
