#pragma once

// One view of a recording as the user interface lists it.

#include "Classes/CameraIcon.hpp"

#include <QMetaType>
#include <QObject>
#include <QString>

class KorvaneView {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString first_stream_name MEMBER first_stream_name)
    Q_PROPERTY(bool is_ptz MEMBER is_ptz)
    Q_PROPERTY(bool is_pano MEMBER is_pano)
    Q_PROPERTY(CameraIcon icon MEMBER icon)

public:
    // Lower-case UUID text.
    QString id;
    QString name;
    // Empty when the view lists no streams.
    QString first_stream_name;
    bool is_ptz = false;
    bool is_pano = false;
    CameraIcon icon;

    friend bool operator==(const KorvaneView&, const KorvaneView&) = default;
};

Q_DECLARE_METATYPE(KorvaneView)
