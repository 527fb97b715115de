/*
 * Checks that the error enums of the container, decode, texture and seek stages work as
 * std::error_code values. One template helper runs the same checks over the values of each enum,
 * and a further test compares codes across the four categories. The last test feeds malformed
 * input to the parsers and compares both the code and the full text of the std::system_error they
 * throw. The tests share no state.
 */
#include "videotools/scrubber/container/container_error.hpp"
#include "videotools/scrubber/decode/decode_error.hpp"
#include "videotools/scrubber/frames/texture_error.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "../mp4_boxes.hpp"
#include "utils/to_text.hpp"
#include "videotools/scrubber/container/mp4_audio_config.hpp"
#include "videotools/scrubber/container/video_file.hpp"

namespace {

using namespace korvane;
using namespace mp4_boxes;

// Each value's code is an error of the named category, equal to itself only, with a message.
template <class error_t> void expect_vocabulary(const char* category, const std::vector<error_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The implicit conversion is itself under test: it compiles only while the enum is
        // registered with std::is_error_code_enum and has a make_error_code for it.
        const std::error_code code = values[i];
        SCOPED_TRACE(code.value());
        EXPECT_TRUE(code) << "a zero code reads as no error";
        EXPECT_STREQ(code.category().name(), category);
        EXPECT_FALSE(code.message().empty());
        // Pairs are compared in both orders, so two enumerators sharing a number fail here: with
        // values 1, 2, 2 the pair i = 1, j = 2 is equal where a difference is expected.
        for (std::size_t j = 0; j < values.size(); ++j)
            EXPECT_EQ(code == values[j], i == j) << j;
        // Of its own category, not some other one's value.
        EXPECT_NE(code, std::error_code(code.value(), std::generic_category()));
    }
}

TEST(ContainerError, EachCodeIsItsOwnError) {
    expect_vocabulary<container_error_t>(
        "container", {container_error_t::malformed_segment, container_error_t::no_media,
                      container_error_t::malformed_esds, container_error_t::unsupported_audio_config});
}

TEST(DecodeError, EachCodeIsItsOwnError) {
    expect_vocabulary<decode_error_t>("decode", {decode_error_t::session_uninitialized,
                                                 decode_error_t::session_creation_failed,
                                                 decode_error_t::decoding_failed});
}

TEST(TextureError, EachCodeIsItsOwnError) {
    expect_vocabulary<texture_error_t>("texture", {texture_error_t::null_image,
                                                   texture_error_t::unsupported_pixel_format,
                                                   texture_error_t::missing_plane});
}

TEST(SeekError, EachCodeIsItsOwnErrorWithTheTextForPeople) {
    const std::vector<seek_error_t> values = {
        seek_error_t::player_lagging, seek_error_t::segment_missing, seek_error_t::session_uninitialized,
        seek_error_t::segment_broken, seek_error_t::out_of_range,    seek_error_t::end_of_stream,
        seek_error_t::unknown};
    expect_vocabulary<seek_error_t>("seek", values);
    // Seek errors have a second source of text, to_text, and the two must not drift apart.
    for (const auto value : values)
        EXPECT_EQ(make_error_code(value).message(), to_text(value)) << enum_name(value);
}

// Codes of the same value from different stages.
TEST(MediaErrors, StagesDoNotShareCodes) {
    const std::vector<std::error_code> firsts = {container_error_t::malformed_segment,
                                                 decode_error_t::session_uninitialized,
                                                 texture_error_t::null_image, seek_error_t::player_lagging};
    // The comparison below proves something only if the numbers are equal, so that the category
    // alone tells the codes apart.
    for (const auto& code : firsts)
        ASSERT_EQ(code.value(), 1) << code.category().name();
    for (std::size_t i = 0; i < firsts.size(); ++i)
        for (std::size_t j = 0; j < firsts.size(); ++j)
            EXPECT_EQ(firsts[i] == firsts[j], i == j)
                << firsts[i].category().name() << " " << firsts[j].category().name();
}

// Copies by iterator range rather than as a C string, so the zero bytes in a box size such as
// u32(7) are kept.
korvane::schemas::segment_data_t segment(const std::string& bytes) {
    return std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end());
}

TEST(ContainerError, ParseFailuresThrowTheirCodeAndTheirText) {
    struct case_t {
        const char* name;
        std::function<void()> parse;
        container_error_t code;
        std::string text;
    };
    // A box header takes 8 bytes, four of size and four of type, so a declared size of 7 cannot
    // even cover it.
    const std::vector<case_t> cases = {
        {"no track", [] { video_file_t::load(segment(box("ftyp", "isom"))); }, container_error_t::no_media,
         "no media found"},
        {"a box below its header", [] { video_file_t::load(segment(u32(7) + "free")); },
         container_error_t::malformed_segment,
         "malformed segment: free box has a size of 7, below its header"},
        {"a track of timescale 0", [] { video_file_t::load(segment(box("moov", track("", 1, 0)))); },
         container_error_t::malformed_segment, "malformed segment: mdhd timescale 0"},
        {"an empty esds", [] { parse_esds(nullptr, 0); }, container_error_t::malformed_esds,
         "malformed esds: passes its end"},
        {"SBR in ADTS",
         [] {
             make_adts_header({0x29, 0x90}, 100);
         },
         container_error_t::unsupported_audio_config, "unsupported audio decoder configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.parse();
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "parsed";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.code) << e.code().message();
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

} // namespace
