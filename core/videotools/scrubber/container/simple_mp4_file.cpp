/*
 * Collects the audio samples of an MP4 segment as views rather than copying them one by one. The
 * constructor does all the work: it parses the stream, picks the audio track, then reads the
 * top-level mdat and those of the fragments into buffers the object owns, and has
 * get_mp4_sample_ranges append views into them. The views are thus good only while the object
 * lives.
 */
#include "videotools/scrubber/container/simple_mp4_file.hpp"

#include <istream>
#include <string>

#include "utils/coded_error.hpp"
#include "videotools/scrubber/container/container_error.hpp"
#include "videotools/scrubber/container/mp4_file_info.hpp"

namespace korvane {

namespace {

std::vector<std::uint8_t> read_mdat(std::istream& stream, const my_remux::mp4::MP4Atom& mdat) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(mdat.size));
    // Parsing may have left the fail state set, and seekg does nothing on a failed stream.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(mdat.offset));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read does not throw by default, so the byte count is what reveals an mdat cut off by
    // the end of the data.
    if (static_cast<std::uint64_t>(stream.gcount()) != mdat.size)
        throw coded_error_t(container_error_t::malformed_segment,
                            "malformed segment: mdat passes the end of the data");
    return bytes;
}

} // namespace

simple_mp4_file_t::simple_mp4_file_t(std::istream& stream) {
    mp4_file_info_t info = parse_mp4_file(stream);
    const mp4_file_info_t::media_info_t* audio = info.track_with_handler("soun");
    if (!audio)
        throw coded_error_t(container_error_t::no_media, "no media found: no audio track among " +
                                                             std::to_string(info.tracks.size()) + " tracks");
    _timescale = audio->mdhd.timescale;
    // An empty edit (a delay) has no media time; the first one with media says where play starts.
    for (const auto& edit : audio->edits) {
        if (edit.media_time < 0)
            continue;
        _skipped_ticks = edit.media_time;
        break;
    }
    if (info.mdat) {
        // Vectors keep their storage when the list grows, so the views stay valid.
        const auto& buffer = _buffers.emplace_back(read_mdat(stream, *info.mdat));
        get_mp4_sample_ranges({buffer.data(), buffer.size()}, info.mdat->offset, *audio, _samples);
    }
    for (auto& fragment : info.fragments) {
        if (!fragment.mdat)
            continue;
        const auto& buffer = _buffers.emplace_back(read_mdat(stream, *fragment.mdat));
        get_mp4_sample_ranges({buffer.data(), buffer.size()}, fragment.mdat->offset, fragment,
                              audio->track_id, _samples);
    }
}

} // namespace korvane
