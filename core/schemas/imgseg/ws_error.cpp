/*
 * Builds the failure in a local object and assigns it only after the last key is read, so an
 * exception leaves the target unchanged.
 */
#include "schemas/imgseg/ws_error.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas::imgseg {

void from_json(const nlohmann::json& j, ws_error_t& error) {
    ws_error_t read;
    deserialize_required(j, "msg", read.msg);
    deserialize_required(j, "stack", read.stack);
    deserialize_required(j, "n_binary_blocks", read.n_binary_blocks);
    error = std::move(read);
}

} // namespace korvane::schemas::imgseg
