#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace korvane {

namespace schemas {
struct new_tag_t;
struct recording_update_t;
} // namespace schemas

// One write to a site's REST API as the offline queue keeps it: what to do, where, with which
// object.
struct sync_task_info_t {
    enum action_t : std::int32_t { post = 0, update = 1 };

    std::int32_t action = post;
    schemas::uuid_t site;
    // The type identity of the schema object (sync_type_identity_t).
    std::string type;
    nlohmann::json data;

    // Lines "post: " or "update: ", " site: ", " type: ", " data: " and the data indented by 4.
    std::string to_string() const;
    void dump(std::ostream& out) const;
};

// The fixed text that names a schema type in task files, whatever the compiler calls it.
template <typename T> struct sync_type_identity_t;

template <> struct sync_type_identity_t<schemas::new_tag_t> {
    static constexpr std::string_view value = "N7korvane7schemas9new_tag_tE";
};

template <> struct sync_type_identity_t<schemas::recording_update_t> {
    static constexpr std::string_view value = "N7korvane7schemas18recording_update_tE";
};

} // namespace korvane
