/*
 * Reads and writes one tracked item, splitting its keys between descriptive metadata and per-frame
 * data. The position comes either from a `ptz` triple or from x, y and z, and `is_ptz` records
 * which, so that writing restores the same form. Small helpers decide what absent values mean:
 * optional ones are skipped, required ones fail.
 */
#include "schemas/sensor_item.hpp"

#include "schemas/glm_json.hpp"
#include "schemas/json_icase.hpp"
#include "utils/contracts.hpp"

#include <stdexcept>

namespace korvane::schemas {

namespace {

// Absent, null and the empty text leave the member empty.
template <typename T> void read_optional(const nlohmann::json& j, const char* key, std::optional<T>& target) {
    const nlohmann::json* value = find_icase(j, key);
    // Returning early does not touch the target, so an item that is reused keeps its earlier
    // value.
    if (!value || value->is_null())
        return;
    if (value->is_string() && value->get_ref<const std::string&>().empty())
        return;
    target = get_handlestr<T>(*value);
}

float required_float(const nlohmann::json& j, const char* key) {
    const nlohmann::json* value = find_icase(j, key);
    // Relies on fail_soft not returning, as the pointer is dereferenced next.
    if (!value)
        fail_soft("pointer");
    return get_handlestr<float>(*value);
}

// A number becomes its digits and ignores the team; a text gets the team appended. So 7 gives "7",
// while "7" with team 2 gives "7-2". Negative numbers, fractions and other types throw.
std::string read_id(const nlohmann::json& value, const std::optional<int>& teamnr) {
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_string()) {
        std::string id = value.get<std::string>();
        if (teamnr)
            id += "-" + std::to_string(*teamnr);
        return id;
    }
    throw std::runtime_error("invalid id encoding");
}

// An empty optional leaves its key out instead of writing null.
template <typename T> void write_present(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    if (value)
        j[key] = *value;
}

} // namespace

void from_json(const nlohmann::json& j, sensor_item_t& item) {
    auto& meta = item.metadata;
    auto& frame = item.framedata;
    // Must come before the id, which may take the team number as a suffix.
    read_optional(j, "teamnr", meta.teamnr);

    const nlohmann::json* id = find_icase(j, "id");
    if (!id)
        fail_soft("pointer");
    item.id = read_id(*id, meta.teamnr);

    read_optional(j, "name", meta.name);
    read_optional(j, "primary_color", meta.primary_color);
    read_optional(j, "secondary_color", meta.secondary_color);

    // Matched in lower case only. The check must precede the lookup, since operator[] on a const
    // object is undefined for an absent key.
    if (j.is_object() && j.contains("ptz")) {
        const nlohmann::json& ptz = j["ptz"];
        meta.is_ptz = true;
        for (std::size_t i = 0; i < 3; ++i) {
            // at() throws if `ptz` is not an array or has fewer than three elements; further ones
            // are ignored.
            frame.position[static_cast<int>(i)] = get_handlestr<float>(ptz.at(i));
        }
    } else {
        meta.is_ptz = false;
        frame.position.x = required_float(j, "x");
        frame.position.y = required_float(j, "y");
        // Unlike x and y, z may be absent and is then 0.
        const nlohmann::json* z = find_icase(j, "z");
        frame.position.z = z ? get_handlestr<float>(*z) : 0.0f;
    }

    read_optional(j, "player_role", meta.player_role);
    // The member is a plain bool, so it is read through an optional; absent, null or empty text
    // becomes false.
    std::optional<bool> is_ball;
    read_optional(j, "is_ball", is_ball);
    meta.is_ball = is_ball.value_or(false);
    read_optional(j, "heartbeat", frame.heartbeat);
    read_optional(j, "speed", frame.speed);
    read_optional(j, "distance", frame.distance);
    read_optional(j, "fatigue_index", frame.fatigue_index);
    read_optional(j, "has_possession", frame.has_possession);
    read_optional(j, "is_pass_option", frame.is_pass_option);
}

void to_json(nlohmann::json& j, const sensor_item_t& item) {
    const auto& meta = item.metadata;
    const auto& frame = item.framedata;
    // Written as stored, including a team suffix added on reading.
    j["id"] = item.id;
    j["is_ball"] = meta.is_ball;
    write_present(j, "teamnr", meta.teamnr);
    write_present(j, "name", meta.name);
    write_present(j, "primary_color", meta.primary_color);
    write_present(j, "secondary_color", meta.secondary_color);
    if (meta.is_ptz) {
        j["ptz"] = frame.position;
    } else {
        j["x"] = frame.position.x;
        j["y"] = frame.position.y;
        j["z"] = frame.position.z;
    }
    write_present(j, "heartbeat", frame.heartbeat);
    write_present(j, "speed", frame.speed);
    write_present(j, "distance", frame.distance);
    write_present(j, "player_role", meta.player_role);
    write_present(j, "fatigue_index", frame.fatigue_index);
    write_present(j, "has_possession", frame.has_possession);
    write_present(j, "is_pass_option", frame.is_pass_option);
}

} // namespace korvane::schemas
