#pragma once

// The session's transport times, seconds of recording time, as the bars show them: the view's
// time offset bounds the available time and the position from below, the duration and the
// available time bound them from above.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

class PlayerTiming {
    Q_GADGET
    Q_PROPERTY(float duration MEMBER duration)
    Q_PROPERTY(float available MEMBER available)
    Q_PROPERTY(float position MEMBER position)
    Q_PROPERTY(float view_time_offset MEMBER view_time_offset)

public:
    float duration = 0;
    float available = 0;
    float position = 0;
    float view_time_offset = 0;

    // The record after the player reported these times: none while the position, the available
    // time and the duration each moved by no more than 0.1 s from the stored ones.
    std::optional<PlayerTiming> updated(float position, float available, float duration,
                                        float view_time_offset) const;
    // "hh:mm:ss", each part truncated toward zero; "--:--:--" for a time that is not finite.
    Q_INVOKABLE static QString time_label(float seconds);
    friend bool operator==(const PlayerTiming&, const PlayerTiming&) = default;
};

Q_DECLARE_METATYPE(PlayerTiming)
