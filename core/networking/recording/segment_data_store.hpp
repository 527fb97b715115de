#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "schemas/segment_info.hpp"
#include "schemas/segment_load_result.hpp"
#include "schemas/segment_playlist.hpp"

namespace korvane {

// Holds the downloaded segments of one stream and records what it holds in the playlist's
// segment states.
class segment_data_store_t {
public:
    struct region_t {
        float center = 0; // seconds on the playlist's time line
        float radius = 0; // seconds
    };
    using failure_mode_t = schemas::segment_failure_mode_t;
    using data_t = schemas::segment_data_t;
    using load_result_t = schemas::segment_load_result_t;

    segment_data_store_t(std::string name, bool is_text) : is_text(is_text), _name(std::move(name)) {}
    virtual ~segment_data_store_t() = default;

    segment_data_store_t(const segment_data_store_t&) = delete;
    segment_data_store_t& operator=(const segment_data_store_t&) = delete;

    virtual schemas::segment_playlist_t& playlist() const = 0;
    virtual void write(std::size_t index, data_t data) = 0;
    virtual load_result_t load(std::size_t index) = 0;
    virtual void notify_segment_broken(std::size_t index) = 0;

    // Called by the downloader only, with its own lock held.
    void set_region(region_t region);
    bool is_in_range(const schemas::segment_info_t& info) const;
    const std::string& name() const { return _name; }

    // The store of a text stream (tracking data, colour calibration).
    bool is_text;

    // The last region given to set_region; the downloader's segment search reads its centre.
    region_t region() const { return _region.load(std::memory_order_relaxed); }

protected:
    virtual void handle_region(region_t) {}

private:
    static constexpr std::uint64_t no_index = UINT64_MAX;

    std::atomic<region_t> _region{region_t{}};
    std::atomic<std::uint64_t> _center_index{no_index};
    std::string _name;
};

} // namespace korvane
