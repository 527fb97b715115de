#include "Classes/TrackedItem.hpp"

#include "schemas/sensor_item_with_history.hpp"

#include <cmath>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view unknown_label = "Unknown athlete";

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text, lower-cased in ASCII only, holds the lower-case word at the position.
bool lowered_matches_at(std::string_view text, std::size_t at, std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(text[at + i]) != word[i])
            return false;
    return true;
}

bool lowered_equals(std::string_view text, std::string_view word) {
    return text.size() == word.size() && lowered_matches_at(text, 0, word);
}

bool lowered_contains(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at)
        if (lowered_matches_at(text, at, word))
            return true;
    return false;
}

// Truncated toward zero; -1 for none, and for a value no 32-bit integer holds (NaN, infinities,
// beyond two thousand million), whose conversion would be undefined.
std::int32_t truncated_or_unknown(const std::optional<float>& value) {
    if (!value)
        return -1;
    const double v = *value;
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return -1;
    return static_cast<std::int32_t>(v);
}

bool is_valid_position(const glm::vec3& p) {
    return std::fabs(p.x) < 9999.0f && std::fabs(p.y) < 9999.0f && !(p.x == 0.0f && p.y == 0.0f);
}

} // namespace

TrackedItem::TrackedItem(const korvane::schemas::sensor_item_with_history_t& item) {
    // Tracking data always carry the item's state at the asked time as entry 0; an item without
    // any is kept with nothing known rather than read past its end.
    static const korvane::schemas::sensor_item_framedata_t nothing_known;
    const auto& now = item.history.empty() ? nothing_known : item.history.front();

    _position = now.position;
    _ID = item.id;
    _label = item.metadata.name ? *item.metadata.name : std::string(unknown_label);
    // By label alone: the item's own ball flag is not consulted.
    _is_ball = lowered_equals(_label, "ball");
    _is_joystick = lowered_contains(_ID, "korvane_joystick");
    _is_virtual_director =
        lowered_contains(_ID, "virtual_director") || lowered_contains(_ID, "overview_ai_adaptive_tilt_fix");
    _is_player = !_is_ball && !_is_joystick && !_is_virtual_director;
    _history.reserve(item.history.size());
    for (const auto& entry : item.history)
        _history.push_back(entry.position);
    _heartbeat = truncated_or_unknown(now.heartbeat);
    _speed = now.speed.value_or(-1.0f);
    _distance = truncated_or_unknown(now.distance);
    _has_possession = now.has_possession.value_or(true);
    _is_pass_option = now.is_pass_option.value_or(true);
    _has_valid_position = is_valid_position(_position);
    _teamnr = item.metadata.teamnr.value_or(-1);
    _playerrole = item.metadata.player_role.value_or(-1);
    _fatigue_index = now.fatigue_index.value_or(-1);
}
