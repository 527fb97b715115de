#pragma once

// One audio stream of a recording as the user interface lists it.

#include <QMetaType>
#include <QObject>
#include <QString>

class KorvaneAudioStream {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString friendly_name MEMBER friendly_name)

public:
    QString id;
    QString name;
    QString friendly_name;

    friend bool operator==(const KorvaneAudioStream&, const KorvaneAudioStream&) = default;
};

Q_DECLARE_METATYPE(KorvaneAudioStream)
