/*
 * Keeps the segments of one stream as files below a base directory and records in the playlist
 * what became of each. A write takes the segment's path from the playlist, fills a temporary file
 * next to the target, renames it into place and only then marks the segment available. A load goes
 * by that recorded state first and turns to the file only for an available segment.
 */
#include "networking/segment_disk_writer.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include <boost/format.hpp>

#include "utils/ensure_dir_present.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using state_t = schemas::segment_info_t::state_t;

// A relative path without ".." and without NUL stays below the base directory.
bool stays_inside(const std::string& path) {
  // A std::string may hold a NUL, but the system call ends the name there, so the file opened
  // would not be the path checked here.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const std::filesystem::path p(path);
  if (p.has_root_path()) return false;
  // Whole components are compared: "a..b/c" passes, while "a/../b" is refused even though it would
  // stay inside.
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

// The process id separates processes and the counter separates writes within one, so process 812
// first writes "a.ts" as "a.ts.part.812.0". Keeping the target's directory lets the later rename
// stay within one file system.
std::filesystem::path unique_part_path(const std::filesystem::path& file) {
  static std::atomic<unsigned long long> counter{0};
  return std::filesystem::path(file.string() + ".part." + std::to_string(::getpid()) + "." +
                               std::to_string(counter.fetch_add(1)));
}

}  // namespace

segment_disk_writer_t::segment_disk_writer_t(schemas::segment_playlist_t& playlist,
                                             std::string name, std::filesystem::path base_dir,
                                             bool is_text)
    : segment_data_store_t(std::move(name), is_text),
      _playlist(playlist),
      _base_dir(std::move(base_dir)) {}

void segment_disk_writer_t::write(std::size_t index, data_t data) {
  const auto info = _playlist.get_segment(index);
  if (!info.path) return;  // a gap has no file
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

  // Each write has its own temporary file; only a complete one is moved into place.
  const auto part = unique_part_path(file);
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    // Null or empty data still produces a file, of zero length, which ends up available like any
    // other.
    if (data && !data->empty())
      out.write(reinterpret_cast<const char*>(data->data()),
                static_cast<std::streamsize>(data->size()));
    // Buffered bytes may fail only when they are written out, for example on a full disk, so the
    // stream is tested after flush and close.
    out.flush();
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      throw std::filesystem::filesystem_error(
          "could not write segment file", part,
          std::make_error_code(std::errc::io_error));
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw std::filesystem::filesystem_error("could not move segment file into place", part, file,
                                            ec);
  }
  TRACE2(boost::format("saved to %s") % file.string());
  // Comes last because load trusts this state; a write that threw earlier leaves the old state in
  // place.
  _playlist.set_state(index, state_t::available);
}

segment_data_store_t::load_result_t segment_disk_writer_t::load(std::size_t index) {
  const auto info = _playlist.get_segment(index);
  switch (info.state) {
    case state_t::missing:
    case state_t::not_on_disk: return failure_mode_t::not_loaded_yet;
    case state_t::broken: return failure_mode_t::broken;
    case state_t::available: break;
  }
  return info.data(_base_dir, false);
}

void segment_disk_writer_t::notify_segment_broken(std::size_t index) {
  _playlist.set_state(index, state_t::broken);
}

}  // namespace korvane
