/*
 * Converts a lens to and from JSON, reading straight into the caller's object, so a failure part
 * way leaves the earlier members already changed.
 */
#include "schemas/lens.hpp"

#include "schemas/deserialize.hpp"

#include <typeinfo>
#include <utility>

namespace korvane::schemas {

namespace {

// The text rule for a key with a value; absent and null keep the member.
void read_if_valued(const nlohmann::json& j, const char* key, float& target) {
    const nlohmann::json* value = json_detail::find_key(j, key);
    if (value && !value->is_null())
        deserialize_handlestr(j, key, target);
}

} // namespace

void from_json(const nlohmann::json& j, lens_t& lens) {
    deserialize_handlestr_if_present(j, "k1", lens.k1);
    deserialize_handlestr_if_present(j, "k2", lens.k2);
    // For these two keys null is filtered out before the text rule sees it, so it counts as
    // absent.
    read_if_valued(j, "p1", lens.p1);
    read_if_valued(j, "p2", lens.p2);
    deserialize_handlestr_if_present(j, "cx", lens.cx);
    deserialize_handlestr_if_present(j, "cy", lens.cy);
    deserialize_handlestr_if_present(j, "scale", lens.scale);
    deserialize_handlestr_if_present(j, "aspect", lens.aspect);

    const nlohmann::json* kind = json_detail::find_key(j, "kind");
    // Unlike p1 and p2, an absent or null kind does not keep the member: a lens that was
    // logarithmic becomes polynomial.
    if (!kind || kind->is_null()) {
        lens.kind = lens_t::kind_t::polynomial;
        return;
    }
    try {
        // Through 64 bits first: the library refuses flags there, as for every JSON number read.
        const auto value = json_detail::convert<std::int64_t>(*kind);
        // 3000000000 fits 64 bits but not 32, so it is refused here instead of being changed by
        // the cast.
        if (!std::in_range<std::int32_t>(value))
            json_detail::throw_number_out_of_range(*kind);
        // The enumeration has a fixed underlying type, so a 7 is held as it is and written back as
        // 7.
        lens.kind = static_cast<lens_t::kind_t>(value);
    } catch (const std::exception& e) {
        json_detail::throw_wrapped("kind", typeid(lens_t::kind_t).name(), e);
    }
}

void to_json(nlohmann::json& j, const lens_t& lens) {
    j = nlohmann::json{
        {"k1", lens.k1},       {"k2", lens.k2},         {"p1", lens.p1},
        {"p2", lens.p2},       {"cx", lens.cx},         {"cy", lens.cy},
        {"scale", lens.scale}, {"aspect", lens.aspect}, {"kind", static_cast<std::int32_t>(lens.kind)},
    };
}

} // namespace korvane::schemas
