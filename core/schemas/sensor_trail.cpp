/*
 * Builds a trail from runs of entries and finds an entry by its position across them. The trail
 * stores only pointers into memory that its owner keeps alive.
 */
#include "schemas/sensor_trail.hpp"

#include <utility>

#include "utils/contracts.hpp"

namespace korvane::schemas {

sensor_trail_t::sensor_trail_t(std::vector<sensor_item_framedata_t> entries) {
    if (entries.empty())
        return;
    auto owned = std::make_shared<const std::vector<sensor_item_framedata_t>>(std::move(entries));
    append(owned->data(), owned->size());
    // Moving the shared pointer leaves the vector in place, so the run's pointer stays valid.
    _owner = std::move(owned);
}

sensor_trail_t::sensor_trail_t(std::initializer_list<sensor_item_framedata_t> entries)
    : sensor_trail_t(std::vector<sensor_item_framedata_t>(entries)) {}

void sensor_trail_t::append(const sensor_item_framedata_t* first, std::size_t size) {
    // Iteration dereferences a run before checking its size, so no empty run may be stored.
    if (size == 0)
        return;
    _runs.push_back({first, size});
    _size += size;
}

const sensor_item_framedata_t& sensor_trail_t::operator[](std::size_t index) const {
    require_soft(index < _size, "trail entry past the trail's end");
    for (const run_t& run : _runs) {
        if (index < run.size)
            return run.first[index];
        // With runs of 3 and 5, index 4 becomes entry 1 of the second run.
        index -= run.size;
    }
    return back();
}

} // namespace korvane::schemas
