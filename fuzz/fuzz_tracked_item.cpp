// Arbitrary tracked items, one field a line: id, label, primary and secondary colour texts, team
// number and role, then one history entry a line ("x y z heartbeat speed distance fatigue
// possession pass-option", blank-separated); "~" marks an absent field. Making an item never
// throws, and what it reports keeps its rules; a refused colour text gives the team colour.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Classes/TrackingDataFrame.hpp"

namespace {

using korvane::schemas::sensor_item_framedata_t;
using korvane::schemas::sensor_item_with_history_t;

// Cuts the text at each separator and keeps empty parts, so the result has at least one element:
// "a\n" gives "a" and "", and empty text gives a single "". The views point into `text`, which has
// to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A line that is there but empty is a present, empty text; a missing line or "~" gives nullopt.
std::optional<std::string> text_field(const std::vector<std::string_view>& fields, std::size_t i) {
    if (i >= fields.size() || fields[i] == "~")
        return std::nullopt;
    return std::string(fields[i]);
}

// The entire field has to be a number that fits an int: "7" gives 7, while "7x", "+7", "~", an
// empty field and an overflowing number give nullopt.
std::optional<int> int_field(const std::vector<std::string_view>& fields, std::size_t i) {
    int value = 0;
    if (i >= fields.size())
        return std::nullopt;
    const auto [end, error] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), value);
    if (error != std::errc() || end != fields[i].data() + fields[i].size())
        return std::nullopt;
    return value;
}

// strtof reads "nan", "inf" and numbers beyond the float range too.
std::optional<float> float_field(const std::vector<std::string_view>& fields, std::size_t i) {
    if (i >= fields.size() || fields[i].empty() || fields[i] == "~")
        return std::nullopt;
    const std::string text(fields[i]);
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // Only a field with no number at its start is refused here; unlike in int_field(), trailing
    // text is ignored, so "1.5x" gives 1.5.
    if (end == text.c_str())
        return std::nullopt;
    return value;
}

std::optional<bool> flag_field(const std::vector<std::string_view>& fields, std::size_t i) {
    if (i >= fields.size() || (fields[i] != "0" && fields[i] != "1"))
        return std::nullopt;
    return fields[i] == "1";
}

// Blanks are not merged, so two in a row leave an empty field between them: "1  3" gives x = 1, y
// = 0 and z = 3. A missing coordinate becomes 0, while the other readings stay absent.
sensor_item_framedata_t entry(std::string_view line) {
    const auto fields = split(line, ' ');
    sensor_item_framedata_t made;
    made.position = {float_field(fields, 0).value_or(0), float_field(fields, 1).value_or(0),
                     float_field(fields, 2).value_or(0)};
    made.heartbeat = float_field(fields, 3);
    made.speed = float_field(fields, 4);
    made.distance = float_field(fields, 5);
    made.fatigue_index = int_field(fields, 6);
    made.has_possession = flag_field(fields, 7);
    made.is_pass_option = flag_field(fields, 8);
    return made;
}

bool in_unit_range(glm::vec3 color) {
    // The comparison is negated so that NaN, for which both tests are false, counts as out of
    // range.
    for (int i = 0; i < 3; ++i)
        if (!(color[i] >= 0.0f && color[i] <= 1.0f))
            return false;
    return true;
}

// With a text, the colour must equal exactly what the parser gives, or the fallback when it throws
// std::invalid_argument; another exception type escapes and ends the run. Without a text only the
// range is checked.
void check_color(const std::optional<std::string>& text, const TrackedItem& item, glm::vec3 color) {
    if (!in_unit_range(color))
        __builtin_trap();
    if (!text)
        return;
    std::optional<glm::vec3> parsed;
    try {
        parsed = TrackingDataFrame::get_color_for_hex(*text);
    } catch (const std::invalid_argument&) {
    }
    const glm::vec3 fallback =
        item.is_ball() ? glm::vec3(1, 1, 1) : TrackingDataFrame::get_color_for_team(item.teamnr());
    if (color != parsed.value_or(fallback))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = split(text, '\n');
    sensor_item_with_history_t sensor_item;
    // split() returns at least one part, so lines[0] exists even for empty input.
    sensor_item.id = std::string(lines[0]);
    sensor_item.metadata.name = text_field(lines, 1);
    sensor_item.metadata.primary_color = text_field(lines, 2);
    sensor_item.metadata.secondary_color = text_field(lines, 3);
    sensor_item.metadata.teamnr = int_field(lines, 4);
    sensor_item.metadata.player_role = int_field(lines, 5);
    std::vector<sensor_item_framedata_t> history;
    // Blank lines count too: a newline right after the sixth field adds an entry at position 0, 0,
    // 0 with its other readings absent.
    for (std::size_t i = 6; i < lines.size(); ++i)
        history.push_back(entry(lines[i]));
    sensor_item.history = std::move(history);

    const TrackedItem item = TrackingDataFrame::makeTrackedItemFromSensorItem(sensor_item);
    if (item.ID() != sensor_item.id || item.label() != sensor_item.metadata.name.value_or("Unknown athlete"))
        __builtin_trap();
    if (item.is_player() == (item.is_ball() || item.is_joystick() || item.is_virtual_director()))
        __builtin_trap();
    if (item.teamnr() != sensor_item.metadata.teamnr.value_or(-1) ||
        item.playerrole() != sensor_item.metadata.player_role.value_or(-1))
        __builtin_trap();
    if (item.history().size() != sensor_item.history.size())
        __builtin_trap();
    const glm::vec3 p = item.position();
    // Checks one direction only: a position reported as valid must have x and y within 9999 of
    // zero and not both 0. NaN fails the comparisons and traps; z is free.
    if (item.has_valid_position() &&
        !(std::fabs(p.x) < 9999 && std::fabs(p.y) < 9999 && (p.x != 0 || p.y != 0)))
        __builtin_trap();
    check_color(sensor_item.metadata.primary_color, item, item.primary_color());
    check_color(sensor_item.metadata.secondary_color, item, item.secondary_color());

    // The same item twice in a stream found by its name: both come back, with the labels in order.
    TrackingDataFrame::tracking_t tracking;
    // The outer list holds a single frame with both copies, so the counts of 2 below show that
    // neither was dropped as a duplicate.
    tracking.first = {std::vector<sensor_item_with_history_t>{sensor_item, sensor_item}};
    korvane::schemas::recording_t::tracking_stream_t description;
    description.name = item.label();
    tracking.second = {description};
    TrackingDataFrame frame(std::move(tracking));
    // Stream and selection both use the label, so they also match when the name is absent and the
    // label is "Unknown athlete".
    frame.setSelectedTracksForFollow(item.label(), {item.label()});
    if (frame.itemsInSelectedTrackForFollow().size() != 2 ||
        frame.itemsInSelectedTracksForPlayers().size() != 2)
        __builtin_trap();
    return 0;
}
