#pragma once

#include <shared_mutex>
#include <vector>

#include "networking/recording/segment_data_store.hpp"

namespace korvane {

// Keeps segment bytes in memory and drops every segment that leaves the download region.
class memory_segment_store_t : public segment_data_store_t {
public:
    struct entry_t {
        schemas::segment_info_t info;
        data_t data;
    };

    // The part of the radius on each side of the centre buffered without a hole (0 to 1).
    struct buffer_fill_state_t {
        float ahead = 0;
        float behind = 0;
    };

    memory_segment_store_t(schemas::segment_playlist_t& playlist, std::string name, bool is_text);
    ~memory_segment_store_t() override;

    schemas::segment_playlist_t& playlist() const override { return _playlist; }
    void write(std::size_t index, data_t data) override;
    load_result_t load(std::size_t index) override;
    void notify_segment_broken(std::size_t index) override;

    buffer_fill_state_t get_buffer_fill_state() const;

protected:
    void handle_region(region_t region) override;

private:
    load_result_t locked_load(std::size_t index) const;
    void unsafe_update_cache();

    mutable std::shared_mutex _mutex;
    schemas::segment_playlist_t& _playlist;
    std::vector<entry_t> _entries;
    float _center = 0;
    float _radius = 5;
};

} // namespace korvane
