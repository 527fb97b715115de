/*
 * Keeps a stream's playlist entries in memory and rewrites the whole playlist file from them on
 * each publication. add stores an entry in a ring when there is a window and in a growing vector
 * otherwise, then publishes unless deferred. The ring holds one entry more than the window, and
 * that extra slot ties together file deletion, the media sequence number and the entries that are
 * listed. Destruction publishes a last time with the end marker.
 */
#include "schemas/hls_M3U8.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include <boost/format.hpp>

#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "utils/write_file_atomically.hpp"

namespace korvane {

namespace {

// The longest finite float needs 39 digits, a sign, a point and 7 decimals, which fits the buffer.
// 2.5 becomes "2.5000000".
std::string fixed7(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.7f", static_cast<double>(value));
    return buffer;
}

} // namespace

// The slot beyond the window keeps the entry that has just left the list, so its file outlives
// that entry's removal by one more add. A playlist left at this path is removed, and the error
// codes keep filesystem failures there from throwing.
hls_M3U8_t::hls_M3U8_t(std::filesystem::path m3u8_path, const std::string& format_name,
                       double target_duration, bool version_flag, std::size_t window_size)
    : _m3u8_path(std::move(m3u8_path)), _window_size(window_size),
      _m3u8_items_bounded(window_size == 0 ? 0 : window_size + 1) {
    set_hls_version(format_name, target_duration, version_flag);
    std::error_code ec;
    if (std::filesystem::exists(_m3u8_path, ec)) {
        TRACE2(boost::format("Remove existing file `%s`.") % _m3u8_path.string());
        std::filesystem::remove(_m3u8_path, ec);
    }
}

hls_M3U8_t::~hls_M3U8_t() {
    try {
        post_file(true);
    } catch (...) {
        // publishing is best effort; a destructor must not throw
    }
}

// "fmp4" gives version 7 whatever the flag says. The target duration is rounded up, so 5.2 becomes
// 6. The media sequence restarts at 0, so call this before adding entries.
void hls_M3U8_t::set_hls_version(const std::string& format_name, double target_duration, bool version_flag) {
    _header.version = format_name == "fmp4" ? 7 : version_flag ? 4 : 3;
    _header.target_duration = static_cast<std::int32_t>(std::ceil(target_duration));
    _header.media_sequence = 0;
}

void hls_M3U8_t::add(float duration, std::optional<std::filesystem::path> path,
                     std::optional<byte_range_t> byte_range, bool defer) {
    TRACE2(boost::format("duration %s path %s range %s defer %s") % duration %
           (path ? path->string() : std::string("-")) % to_text(byte_range) % defer);
    m3u8_item_t item{duration, std::move(path), byte_range};
    if (_window_size != 0) {
        // With a window of 3 the ring holds 4. The fourth add fills it: entries 2 to 4 are listed
        // and the sequence becomes 1, but file 1 stays. The fifth add deletes file 1, lists 3 to 5
        // and makes the sequence 2.
        if (_m3u8_items_bounded.full()) {
            const auto& oldest = _m3u8_items_bounded.front();
            if (oldest.path) {
                // Relative paths are taken from the playlist's directory, as a player resolves
                // them.
                const auto file = oldest.path->has_root_directory() ? *oldest.path
                                                                    : _m3u8_path.parent_path() / *oldest.path;
                std::error_code ec;
                if (std::filesystem::exists(file, ec))
                    std::filesystem::remove(file, ec);
            }
        }
        TRACE2("adding bounded item");
        // On a full ring this overwrites the front entry, so the deletion above must come first.
        _m3u8_items_bounded.push_back(std::move(item));
        if (_m3u8_items_bounded.full())
            ++_header.media_sequence;
        TRACE2(boost::format("added bounded item: %s") % _m3u8_items_bounded.size());
    } else {
        _m3u8_items_unbounded.push_back(std::move(item));
        TRACE2(boost::format("added unbounded item: %s") % _m3u8_items_unbounded.size());
    }
    // A deferred entry reaches the file with the next publication, at the latest the one in the
    // destructor.
    if (!defer)
        post_file(false);
}

std::filesystem::path hls_M3U8_t::temp_path() const {
    return std::filesystem::path(_m3u8_path.string() + ".tmp");
}

// end applies to this publication only and is not remembered; a later call with false writes the
// playlist without the end marker.
void hls_M3U8_t::post_file(bool end) {
    const auto out_path = temp_path();
    TRACE2(boost::format("post file end: %s") % end);
    TRACE2(boost::format("Rename `%s`->`%s`.") % out_path.string() % _m3u8_path.string());
    try {
        // A copy of the server's playlist, fetched again when a crash loses it: not synced. Each
        // publication has a temporary of its own, named temp_path() and a random ending.
        write_file_atomically(_m3u8_path, write_m3u8(end), durability_t::cache, ".tmp");
    } catch (const std::exception& e) {
        // Publishing runs in the background; the playlist keeps its previous version.
        log_message(boost::format("could not publish the playlist: %s") % e.what());
    }
}

std::string hls_M3U8_t::write_m3u8(bool end) const {
    std::string out;
    write_m3u8Header(out);
    write_all_items(out);
    if (end)
        out += "#EXT-X-ENDLIST\n";
    return out;
}

void hls_M3U8_t::write_m3u8Header(std::string& out) const {
    out += "#EXTM3U\n#EXT-X-VERSION:";
    out += std::to_string(_header.version);
    // This is the number of the first listed entry; without a window it stays 0 because nothing
    // leaves the list.
    out += "\n#EXT-X-MEDIA-SEQUENCE:";
    out += std::to_string(_header.media_sequence);
    out += "\n#EXT-X-ALLOW-CACHE:YES\n#EXT-X-TARGETDURATION:";
    out += std::to_string(_header.target_duration);
    out += "\n";
}

void hls_M3U8_t::write_all_items(std::string& out) const {
    if (_window_size != 0) {
        TRACE2(boost::format("writing bounded %s items") % _m3u8_items_bounded.size());
        auto it = _m3u8_items_bounded.begin();
        // This must be the same condition under which add raises the media sequence, or the number
        // would not match the first entry written.
        if (_m3u8_items_bounded.full())
            ++it; // the one that left the window
        for (; it != _m3u8_items_bounded.end(); ++it)
            add_to_file(out, *it);
    } else {
        TRACE2(boost::format("writing unbounded %s items") % _m3u8_items_unbounded.size());
        for (const auto& item : _m3u8_items_unbounded)
            add_to_file(out, item);
    }
}

void hls_M3U8_t::add_to_file(std::string& out, const m3u8_item_t& item) const {
    // An overlong entry is only traced and still written in full.
    if (item.duration > static_cast<float>(_header.target_duration)) {
        TRACE2(boost::format("WARNING: segment duration (%f) is larger than target duration(%d) M3U8 "
                             "header is incorrect!\n") %
               item.duration % _header.target_duration);
    }
    out += "#EXTINF:";
    out += fixed7(item.duration);
    out += ",\n";
    if (item.byte_range) {
        out += "#EXT-X-BYTERANGE:";
        out += std::to_string(item.byte_range->length);
        out += "@";
        out += std::to_string(item.byte_range->offset);
        out += "\n";
    }
    // A gap keeps its duration line, and the placeholder path fills the URI line that has to
    // follow it.
    if (!item.path) {
        out += "#EXT-X-GAP\n/dev/null\n";
        return;
    }
    TRACE2(boost::format("path '%s'") % item.path->string());
    out += item.path->string();
    out += "\n";
}

} // namespace korvane
