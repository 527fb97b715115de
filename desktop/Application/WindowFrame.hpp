#pragma once

// Where a window opens: the frame saved under its name when it still fits a screen, else the
// default size centred on the screen. A frame is saved as the text "x y width height".

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

struct WindowFrame {
    QSize default_size;
    QSize minimum_size;

    // None for text that is not four integers, or whose size is below the minimum.
    std::optional<QRect> parse(const QString& text) const;
    static QString describe(const QRect& frame);

    // The saved frame when it overlaps one of the screens' available areas; else the default
    // size centred on the first one, kept from starting above or left of it so the title bar
    // stays reachable on a smaller screen.
    QRect place(const std::optional<QRect>& saved, const QList<QRect>& screens) const;
};
