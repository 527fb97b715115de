#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "schemas/byte_range.hpp"

namespace korvane {

// Writes one stream's m3u8 playlist, whole each time, through a temporary file renamed over it;
// a publication that fails is logged and the file keeps its previous version.
// With a window only the newest entries are listed and the files of older ones are deleted.
// Not thread-safe: one caller at a time.
class hls_M3U8_t {
public:
    struct m3u8_item_t {
        float duration = 0;
        std::optional<std::filesystem::path> path; // none for a gap
        std::optional<byte_range_t> byte_range;
    };

    hls_M3U8_t(std::filesystem::path m3u8_path, const std::string& format_name, double target_duration,
               bool version_flag, std::size_t window_size);
    ~hls_M3U8_t();

    hls_M3U8_t(const hls_M3U8_t&) = delete;
    hls_M3U8_t& operator=(const hls_M3U8_t&) = delete;

    void set_hls_version(const std::string& format_name, double target_duration, bool version_flag);
    void add(float duration, std::optional<std::filesystem::path> path,
             std::optional<byte_range_t> byte_range, bool defer);
    void post_file(bool end = false);
    // What the names of the temporary files start with; each has a random ending of its own.
    std::filesystem::path temp_path() const;

private:
    struct header_t {
        std::int32_t version = 3;
        std::uint64_t media_sequence = 0;
        std::int32_t target_duration = 0;
    };

    std::string write_m3u8(bool end) const;
    void write_m3u8Header(std::string& out) const;
    void write_all_items(std::string& out) const;
    void add_to_file(std::string& out, const m3u8_item_t& item) const;

    header_t _header;
    std::filesystem::path _m3u8_path;
    std::size_t _window_size;
    boost::circular_buffer<m3u8_item_t> _m3u8_items_bounded;
    std::vector<m3u8_item_t> _m3u8_items_unbounded;
};

} // namespace korvane
