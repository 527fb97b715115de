/*
 * Reads and writes a frame as text and chooses where a window opens: parse takes back what
 * describe wrote, and place weighs the result against the screens.
 */
#include "desktop/Application/WindowFrame.hpp"

#include <QStringList>

#include <algorithm>

std::optional<QRect> WindowFrame::parse(const QString& text) const {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    // Only the size has a floor; x and y may be negative, as on a screen left of the primary one.
    if (frame.width() < minimum_size.width() || frame.height() < minimum_size.height())
        return std::nullopt;
    return frame;
}

QString WindowFrame::describe(const QRect& frame) {
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

QRect WindowFrame::place(const std::optional<QRect>& saved, const QList<QRect>& screens) const {
    // Any overlap will do, and the frame is then returned unmoved.
    if (saved && std::any_of(screens.begin(), screens.end(),
                             [&](const QRect& screen) { return screen.intersects(*saved); }))
        return *saved;
    QRect frame(QPoint(0, 0), default_size);
    if (screens.isEmpty())
        return frame;
    const QRect& screen = screens.front();
    frame.moveCenter(screen.center());
    // A 1000 by 800 window centred on an 800 by 600 screen at 0, 0 would start at -100, -100; this
    // moves it to 0, 0.
    frame.moveTopLeft(QPoint(std::max(frame.left(), screen.left()), std::max(frame.top(), screen.top())));
    return frame;
}
