// Box parsing, sample ranges and NAL splitting over any bytes: errors are exceptions, and every
// view lies inside the buffer it was made over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "utils/char_array_stream.hpp"
#include "videotools/scrubber/container/mp4_file_info.hpp"

namespace {

// Parses the input as an MP4 file, gathers sample views from the file-level mdat for each track
// and from each fragment that has its own mdat, and checks that they stay inside that mdat. Each
// view is then split into NAL units, which must stay inside the view. Exceptions are accepted
// results, whereas a stray view aborts.
void check_inside(const std::vector<korvane::const_raw_data_t>& views, korvane::const_raw_data_t buffer) {
    for (const auto& view : views) {
        // The size test comes before the subtraction, which would otherwise wrap. With a 100-byte
        // buffer, a 40-byte view may start at offset 60 at most.
        if (view.data < buffer.data || view.size > buffer.size ||
            static_cast<std::size_t>(view.data - buffer.data) > buffer.size - view.size)
            std::abort();
        // Both prefix lengths are tried on every view, whatever the track holds, so a split that
        // throws is normal.
        for (const std::size_t length_size : {2u, 4u}) {
            try {
                for (const auto& unit : korvane::split_length_prefixed_nalus(view, length_size))
                    if (unit.data < view.data || unit.data + unit.size > view.data + view.size)
                        std::abort();
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::char_array_stream_t in(reinterpret_cast<const char*>(data), size);
    try {
        korvane::mp4_file_info_t info = korvane::parse_mp4_file(in);
        if (info.mdat) {
            // The mdat offset counts from the start of the input, so it is added to data here and
            // also passed on with the buffer.
            const korvane::const_raw_data_t buffer{data + info.mdat->offset,
                                                   static_cast<std::size_t>(info.mdat->size)};
            for (const auto& track : info.tracks) {
                std::vector<korvane::const_raw_data_t> views;
                try {
                    korvane::get_mp4_sample_ranges(buffer, info.mdat->offset, track, views);
                } catch (const std::exception&) {
                }
                // This stays outside the inner try so that views gathered before a throw are
                // checked too.
                check_inside(views, buffer);
            }
        }
        for (auto& fragment : info.fragments) {
            if (!fragment.mdat)
                continue;
            const korvane::const_raw_data_t buffer{data + fragment.mdat->offset,
                                                   static_cast<std::size_t>(fragment.mdat->size)};
            std::vector<korvane::const_raw_data_t> views;
            try {
                korvane::get_mp4_sample_ranges(buffer, fragment.mdat->offset, fragment, std::nullopt, views);
            } catch (const std::exception&) {
            }
            check_inside(views, buffer);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
