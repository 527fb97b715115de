#include "networking/recording/segment_disk_writer.hpp"

#include <span>

#include <boost/format.hpp>

#include "utils/ensure_dir_present.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "utils/write_file_atomically.hpp"

namespace korvane {

namespace {

using state_t = schemas::segment_info_t::state_t;

// A relative path without ".." and without NUL stays below the base directory.
bool stays_inside(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    const std::filesystem::path p(path);
    if (p.has_root_path())
        return false;
    for (const auto& part : p) {
        if (part == "..")
            return false;
    }
    return true;
}

} // namespace

segment_disk_writer_t::segment_disk_writer_t(schemas::segment_playlist_t& playlist, std::string name,
                                             std::filesystem::path base_dir, bool is_text)
    : segment_data_store_t(std::move(name), is_text), _playlist(playlist), _base_dir(std::move(base_dir)) {}

void segment_disk_writer_t::write(std::size_t index, data_t data) {
    const auto info = _playlist.get_segment(index);
    if (!info.path)
        return; // a gap has no file
    if (!stays_inside(*info.path)) {
        log_message((boost::format("%s: segment %s has a path outside the recording's folder; "
                                   "marked broken") %
                     name() % index)
                        .str());
        _playlist.set_state(index, state_t::broken);
        return;
    }
    const auto file = *info.absolute_path(_base_dir);
    ensure_dir_present(file.parent_path());

    // Segments are what a recording keeps offline: synced, so a crash never leaves a short one
    // marked available. Each write has its own ".part" file; only a complete one is moved into place.
    std::span<const std::byte> bytes;
    if (data)
        bytes = std::as_bytes(std::span(data->data(), data->size()));
    write_file_atomically(file, bytes, durability_t::durable, ".part");
    TRACE2(boost::format("saved to %s") % file.string());
    _playlist.set_state(index, state_t::available);
}

segment_data_store_t::load_result_t segment_disk_writer_t::load(std::size_t index) {
    const auto info = _playlist.get_segment(index);
    switch (info.state) {
    case state_t::missing:
    case state_t::not_on_disk:
        return failure_mode_t::not_loaded_yet;
    case state_t::broken:
        return failure_mode_t::broken;
    case state_t::available:
        break;
    }
    return info.data(_base_dir, false);
}

void segment_disk_writer_t::notify_segment_broken(std::size_t index) {
    _playlist.set_state(index, state_t::broken);
}

} // namespace korvane
