#include "videotools/scrubber/playback/seek_error.hpp"

#include <ostream>

#include <boost/describe/enum_to_string.hpp>

namespace korvane {

std::ostream& operator<<(std::ostream& out, seek_error_t error) {
    switch (error) {
    case seek_error_t::player_lagging:
        return out << "decoding player lagging";
    case seek_error_t::segment_missing:
        return out << "segment missing";
    case seek_error_t::session_uninitialized:
        return out << "decoding session not ready";
    case seek_error_t::segment_broken:
        return out << "segment broken";
    case seek_error_t::out_of_range:
        return out << "time out of range";
    case seek_error_t::end_of_stream:
        return out << "end of stream";
    case seek_error_t::unknown:
        return out << "???";
    }
    return out;
}

const char* enum_name(seek_error_t error) {
    return boost::describe::enum_to_string(error, "");
}

} // namespace korvane
