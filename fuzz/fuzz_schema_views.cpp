// Feeds any JSON document into the readers of views, recordings, local recordings, recording
// updates and sources.
#include <cstddef>
#include <cstdint>

#include "schema_fuzz.hpp"

#include "schemas/local_recording.hpp"
#include "schemas/recording.hpp"
#include "schemas/recording_update.hpp"
#include "schemas/source.hpp"
#include "schemas/source_preview.hpp"
#include "schemas/view.hpp"
#include "schemas/view_update.hpp"

using namespace korvane::schemas;

namespace {

// Hands one JSON document to seven schema readers in turn, so a single input exercises them all.
// The first five types go through read_write and the two source types through read_only.
void feed(const nlohmann::json& j) {
    // No exemption predicate is passed for these types, unlike the sensor types with team numbers.
    schema_fuzz::read_write<recording_t>(j);
    schema_fuzz::read_write<local_recording_t>(j);
    schema_fuzz::read_write<recording_update_t>(j);
    schema_fuzz::read_write<view_t>(j);
    schema_fuzz::read_write<view_update_t>(j);
    schema_fuzz::read_only<source_t>(j);
    schema_fuzz::read_only<source_preview_t>(j);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return schema_fuzz::run(data, size, feed);
}
