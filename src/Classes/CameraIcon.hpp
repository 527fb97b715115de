#pragma once

// Where a view's camera stands on the court drawing, and where it looks.

#include <QMetaType>
#include <QObject>

class CameraIcon {
    Q_GADGET
    Q_PROPERTY(float x MEMBER x)
    Q_PROPERTY(float y MEMBER y)
    Q_PROPERTY(float angle MEMBER angle)

public:
    float x = 0;
    float y = 0;
    float angle = 0;

    friend bool operator==(const CameraIcon&, const CameraIcon&) = default;
};

Q_DECLARE_METATYPE(CameraIcon)
