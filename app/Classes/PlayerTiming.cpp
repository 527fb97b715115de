/*
 * Drops reports that barely differ from the stored times, bounds the rest in the order duration,
 * available, position, because each limits the next, and formats seconds as text.
 */
#include "app/Classes/PlayerTiming.hpp"

#include <algorithm>
#include <cmath>

std::optional<PlayerTiming> PlayerTiming::updated(float position_now, float available_now, float duration_now,
                                                  float offset) const {
    // The negated <= makes a NaN difference count as moved; a plain > would ignore it.
    const auto moved = [](float value, float stored) { return !(std::fabs(value - stored) <= 0.1f); };
    if (!moved(position_now, position) && !moved(available_now, available) && !moved(duration_now, duration))
        return std::nullopt;
    PlayerTiming next;
    next.duration = std::max(0.0f, duration_now);
    next.available = std::min(std::max(offset, available_now), next.duration);
    next.position = std::min(std::max(offset, position_now), next.available);
    next.view_time_offset = offset;
    return next;
}

QString PlayerTiming::time_label(float seconds) {
    if (!std::isfinite(seconds))
        return QStringLiteral("--:--:--");
    // 3725.9 gives 1 hour, 2 minutes from the remaining 125.9 and 5 seconds: "01:02:05".
    const int hours = int(std::trunc(seconds / 3600.0f));
    const int minutes = int(std::trunc(std::fmod(seconds, 3600.0f) / 60.0f));
    int secs = int(std::trunc(std::fmod(seconds, 60.0f)));
    if (secs < 0)
        secs = 0;
    return QString::asprintf("%02i:%02i:%02i", hours, minutes, secs);
}

#include "moc_PlayerTiming.cpp"
