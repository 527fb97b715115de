// Feeds any JSON document into every reader of the small service records and of the vector and
// matrix forms.
#include <cstddef>
#include <cstdint>

#include "schema_fuzz.hpp"

#include "schemas/audio_stream_base.hpp"
#include "schemas/camera.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/customer.hpp"
#include "schemas/glm_json.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/ping.hpp"
#include "schemas/sensor_frame.hpp"
#include "schemas/site.hpp"
#include "schemas/stream.hpp"
#include "schemas/tag.hpp"

using namespace korvane::schemas;

namespace {

// A team number is written beside an id that already carries it, so such items read back with a
// second suffix.
bool has_teamnr(const sensor_item_t& item) {
    return item.metadata.teamnr.has_value();
}

void feed(const nlohmann::json& j) {
    schema_fuzz::read_only<camera_base_t>(j);
    schema_fuzz::read_only<camera_t>(j);
    schema_fuzz::read_only<site_t>(j);
    schema_fuzz::read_only<customer_t>(j);
    schema_fuzz::read_only<ping_t>(j);
    schema_fuzz::read_write<stream_base_t>(j);
    schema_fuzz::read_write<stream_t>(j);
    schema_fuzz::read_write<audio_stream_base_t>(j);
    schema_fuzz::read_write<tag_t>(j);
    schema_fuzz::read_write<new_tag_t>(j);
    schema_fuzz::read_write<color_calibration_t>(j);
    schema_fuzz::read_write<sensor_item_t>(j, has_teamnr);
    schema_fuzz::read_write<sensor_frame_t>(j, [](const sensor_frame_t& frame) {
        for (const auto& item : frame.items) {
            if (has_teamnr(item))
                return true;
        }
        return false;
    });
    schema_fuzz::read_write<glm::vec2>(j);
    schema_fuzz::read_write<glm::vec3>(j);
    schema_fuzz::read_write<glm::vec4>(j);
    schema_fuzz::read_write<glm::mat3>(j);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return schema_fuzz::run(data, size, feed);
}
