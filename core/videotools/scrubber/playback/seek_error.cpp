/*
 * Gives seek errors their texts, their enumerator names and a std::error_code form; message goes
 * back from a code to the enumerator and prints it with operator<<.
 */
#include "videotools/scrubber/playback/seek_error.hpp"

#include <ostream>
#include <sstream>
#include <string>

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
    // Reached for a value outside the enumeration; message relies on nothing having been written.
    return out;
}

const char* enum_name(seek_error_t error) {
    return boost::describe::enum_to_string(error, "");
}

namespace {

class seek_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "seek"; }
    std::string message(int value) const override {
        std::ostringstream out;
        // Undoes the plus one of make_error_code: segment_broken is 3 and its code 4. A value such
        // as 9 matches no enumerator and gets the numbered text.
        out << static_cast<seek_error_t>(value - 1);
        std::string text = out.str();
        return text.empty() ? "seek error " + std::to_string(value) : text;
    }
};

} // namespace

const std::error_category& seek_category() noexcept {
    // Error codes compare categories by address, so there has to be a single object.
    static const seek_category_t category;
    return category;
}

std::error_code make_error_code(seek_error_t error) noexcept {
    return {static_cast<int>(error) + 1, seek_category()};
}

} // namespace korvane
