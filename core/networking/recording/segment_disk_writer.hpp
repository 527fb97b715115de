#pragma once

#include <filesystem>

#include "networking/recording/segment_data_store.hpp"

namespace korvane {

// Writes every segment to its file under a base directory and reads it back from there.
class segment_disk_writer_t : public segment_data_store_t {
public:
    segment_disk_writer_t(schemas::segment_playlist_t& playlist, std::string name,
                          std::filesystem::path base_dir, bool is_text);

    schemas::segment_playlist_t& playlist() const override { return _playlist; }
    // Throws the file system's error when the directory or the file cannot be made; the state
    // is then left as it was. A path that leads outside the base directory marks the segment broken.
    void write(std::size_t index, data_t data) override;
    load_result_t load(std::size_t index) override;
    void notify_segment_broken(std::size_t index) override;

private:
    schemas::segment_playlist_t& _playlist;
    std::filesystem::path _base_dir;
};

} // namespace korvane
