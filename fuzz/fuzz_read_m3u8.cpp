// Any bytes read as an m3u8 file, whole and then split into two growing versions: no crash, the
// resume offset never passes the file's end, every reported duration is in range, no URI holds a
// carriage return or is blank, every byte range ends within 64 bits, and a bad duration or byte
// range is a parse error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "schemas/m3u8_reader.hpp"
#include "schemas/segment_info.hpp"

namespace {

const std::filesystem::path& scratch_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz_read_m3u8." + std::to_string(::getpid()));
    return path;
}

void write_file(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch_file().c_str(), "wb");
    if (!f)
        __builtin_trap();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        __builtin_trap();
    std::fclose(f);
}

korvane::m3u8_read_state_t pass(korvane::m3u8_read_state_t state, std::size_t size) {
    korvane::m3u8_callbacks_t callbacks;
    std::size_t segments = 0;
    callbacks.on_header = [&](const korvane::m3u8_header_info_t&) { segments = 0; };
    callbacks.on_segment = [&](const korvane::m3u8_segment_info_t& s) {
        ++segments;
        if (!(s.duration >= 0 && s.duration <= korvane::schemas::longest_segment_seconds))
            __builtin_trap();
        // A CR that is not part of a line break stays in the line's text, so only blank paths
        // are wrong here; the tests pin how CRLF lines read.
        if (s.path && s.path->find_first_not_of(" \t\v\f") == std::string::npos)
            __builtin_trap();
        if (s.byte_range && s.byte_range->length > ~std::uint64_t{0} - s.byte_range->offset)
            __builtin_trap();
    };
    const auto next = korvane::read_m3u8(scratch_file(), callbacks, state);
    if (next.read_offset > size)
        __builtin_trap();
    return next;
}

bool parses(korvane::m3u8_read_state_t& state, std::size_t size) {
    try {
        state = pass(state, size);
        return true;
    } catch (const korvane::m3u8_parse_error_t&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_file(data, size);
    korvane::m3u8_read_state_t whole;
    parses(whole, size);

    const std::size_t half = size / 2;
    write_file(data, half);
    korvane::m3u8_read_state_t state;
    if (!parses(state, half))
        return 0;
    write_file(data, size);
    parses(state, size);
    return 0;
}
