/*
 * Checks how decoded_audio_t lays out, cuts, joins and describes blocks of samples. ramp() builds
 * blocks whose sample values equal their frame numbers, so first_sample() can tell at which frame
 * a result begins. Most tests walk a table of cases and compare start, length and byte sizes,
 * including empty and out-of-range requests. A bad append is expected to throw and leave the audio
 * as it was, while a buffer list that does not fit the format is expected to end the process.
 */
#include "videotools/decoded_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

using korvane::decoded_audio_t;
using korvane::pts_interval_t;
using value_type_t = decoded_audio_t::value_type_t;

namespace {

const decoded_audio_t::format_t interleaved_stereo{value_type_t::float32, true, 2, 48000};
const decoded_audio_t::format_t planar_stereo{value_type_t::float32, false, 2, 48000};

// Interleaved stereo float whose frame i holds i in both channels.
decoded_audio_t ramp(std::int64_t start, std::int64_t length) {
    std::vector<float> samples;
    for (std::int64_t i = 0; i < length; ++i)
        samples.insert(samples.end(), 2, static_cast<float>(start + i));
    decoded_audio_t::buffer_t bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return decoded_audio_t(interleaved_stereo, pts_interval_t{start, length, 48000}, {bytes});
}

// Reads the first float of the first buffer, so the audio must hold at least one frame.
float first_sample(const decoded_audio_t& audio) {
    float value = 0;
    std::memcpy(&value, audio.data()[0].data(), sizeof value);
    return value;
}

TEST(decoded_audio_t, silence_fills_the_layout) {
    struct case_t {
        decoded_audio_t::format_t format;
        std::int64_t length;
        std::size_t buffers;
        std::size_t bytes;
        std::uint8_t fill;
    };
    // Bytes are per buffer. Interleaved stereo needs 4800 * 2 * 4 = 38400 in one buffer, planar
    // 4800 * 4 = 19200 in each of two. int24 is packed in three bytes, so 10 frames of 3 channels
    // take 90. Silence in uint8 is the midpoint 0x80, not zero.
    const case_t cases[] = {
        {interleaved_stereo, 4800, 1, 38400, 0},
        {planar_stereo, 4800, 2, 19200, 0},
        {interleaved_stereo, 0, 1, 0, 0},
        {{value_type_t::int24, true, 3, 44100}, 10, 1, 90, 0},
        {{value_type_t::int16, false, 2, 44100}, 10, 2, 20, 0},
        {{value_type_t::uint8, true, 1, 8000}, 4, 1, 4, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << c.length);
        // The timescale stays 48000 even for formats of another rate; the sizes follow from the
        // duration taken as a frame count.
        const decoded_audio_t audio(c.format, pts_interval_t{7, c.length, 48000});
        EXPECT_TRUE(audio.is_valid());
        ASSERT_EQ(audio.data().size(), c.buffers);
        for (const auto& buffer : audio.data()) {
            EXPECT_EQ(buffer.size(), c.bytes);
            for (auto b : buffer)
                ASSERT_EQ(b, c.fill);
        }
    }
}

TEST(decoded_audio_t, empty_audio_takes_the_rate_as_timescale) {
    // The fractional rate is cut to 44100, not rounded up to 44101. Without frames the audio still
    // has its one interleaved buffer.
    const decoded_audio_t audio({value_type_t::float32, true, 2, 44100.7f}, 12, 99);
    EXPECT_EQ(audio.interval().timescale, 44100);
    EXPECT_EQ(audio.interval().pts, 12);
    EXPECT_EQ(audio.interval().duration, 0);
    EXPECT_EQ(audio.data().size(), 1u);
}

// head(n) keeps the first n frames, while tail(n) drops the first n and keeps the rest. subrange()
// keeps the overlap with the requested interval.
TEST(decoded_audio_t, head_tail_and_subrange) {
    const auto audio = ramp(100, 10);
    struct case_t {
        const char* name;
        decoded_audio_t result;
        std::int64_t start;
        std::int64_t length;
    };
    // The audio covers frames 100 to 109. A request for 95 to 101 overlaps in 100 and 101, so it
    // starts at 100 with length 2. Requests outside give empty audio that keeps the requested
    // start, and tail(15) likewise starts at 115, beyond the end.
    const case_t cases[] = {
        {"head 3", audio.head(3), 100, 3},
        {"head all", audio.head(10), 100, 10},
        {"head more", audio.head(20), 100, 10},
        {"head 0", audio.head(0), 100, 0},
        {"head -1", audio.head(-1), 100, 0},
        {"tail 3", audio.tail(3), 103, 7},
        {"tail 0", audio.tail(0), 100, 10},
        {"tail all", audio.tail(10), 110, 0},
        {"tail more", audio.tail(15), 115, 0},
        {"inside", audio.subrange({104, 2, 48000}), 104, 2},
        {"overlapping the start", audio.subrange({95, 7, 48000}), 100, 2},
        {"overlapping the end", audio.subrange({108, 7, 48000}), 108, 2},
        {"before", audio.subrange({10, 5, 48000}), 10, 0},
        {"after", audio.subrange({200, 5, 48000}), 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.result.is_valid());
        EXPECT_EQ(c.result.interval().pts, c.start);
        EXPECT_EQ(c.result.interval().duration, c.length);
        EXPECT_EQ(c.result.interval().timescale, 48000);
        // An empty result has no sample to read.
        if (c.length > 0) {
            EXPECT_EQ(first_sample(c.result), static_cast<float>(c.start));
        }
    }
}

TEST(decoded_audio_t, append_takes_only_the_following_block) {
    auto audio = ramp(0, 4);
    audio.append(ramp(4, 3));
    EXPECT_EQ(audio.interval().duration, 7);
    // Dropping six of the seven frames leaves frame 6, which came from the appended block.
    EXPECT_EQ(first_sample(audio.tail(6)), 6.0f);

    // An empty block at the end is accepted and changes nothing.
    audio.append(decoded_audio_t(interleaved_stereo, 7, 0));
    EXPECT_EQ(audio.interval().duration, 7);

    // The audio ends at 7, so a block at 8 leaves a gap and one at 6 overlaps. Both are refused,
    // and neither block is changed.
    for (std::int64_t start : {8, 6}) {
        const auto other = ramp(start, 2);
        try {
            audio.append(other);
            FAIL() << "appended a block at " << start;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "appending audio not aligned end: 7 start: " + std::to_string(start));
        }
        EXPECT_EQ(audio.interval().duration, 7);
        EXPECT_EQ(audio.data()[0].size(), 7u * 8);
        EXPECT_EQ(other.interval().duration, 2);
    }
    // This block starts exactly at the end, so only its planar format can be the reason for the
    // exception.
    EXPECT_THROW(audio.append(decoded_audio_t(planar_stereo, pts_interval_t{7, 1, 48000})),
                 std::runtime_error);
    EXPECT_EQ(audio.interval().duration, 7);
}

TEST(decoded_audio_t, buffer_lists_describe_frames_in_place) {
    const decoded_audio_t planar(planar_stereo, pts_interval_t{0, 10, 48000});
    struct case_t {
        std::int64_t offset;
        std::optional<std::int64_t> count;
        std::size_t first;
        std::size_t frames;
    };
    // Without a count the list runs to the end. A count that is too long is cut, as 5 frames from
    // 8 become 2, and an offset of 12 is held at 10, giving zero bytes at the end of the buffer.
    const case_t cases[] = {{0, std::nullopt, 0, 10}, {3, 4, 3, 4},
                            {3, std::nullopt, 3, 7},  {8, 5, 8, 2},
                            {12, 4, 10, 0},           {12, std::nullopt, 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto list = planar.audio_buffer_list(c.offset, c.count);
        ASSERT_EQ(list->mNumberBuffers, 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(list->mBuffers[i].mNumberChannels, 1u);
            EXPECT_EQ(list->mBuffers[i].mDataByteSize, c.frames * 4);
            // The address must lie in the audio's own storage, which shows that no samples were
            // copied.
            EXPECT_EQ(list->mBuffers[i].mData, planar.data()[i].data() + c.first * 4);
        }
    }
    // The temporary audio ends with this statement, so the checks below read only counts and
    // sizes, never mData. Two frames of two floats make 16 bytes.
    const auto interleaved = ramp(0, 5).audio_buffer_list(1, 2);
    ASSERT_EQ(interleaved->mNumberBuffers, 1u);
    EXPECT_EQ(interleaved->mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(interleaved->mBuffers[0].mDataByteSize, 16u);
}

TEST(decoded_audio_t, is_valid_finds_a_wrong_layout) {
    EXPECT_TRUE(ramp(0, 3).is_valid());
    std::ostringstream text;
    text << interleaved_stereo;
    EXPECT_EQ(text.str(), "float32 interleaved 2 channels 48000 Hz ");
    // Two stereo float frames need 16 bytes, so 15 cannot be right.
    EXPECT_DEATH(
        decoded_audio_t(interleaved_stereo, pts_interval_t{0, 2, 48000}, {decoded_audio_t::buffer_t(15)}),
        "buffer size mismatch");
    // Planar stereo needs two buffers even when there are no frames.
    EXPECT_DEATH(decoded_audio_t(planar_stereo, pts_interval_t{0, 0, 48000}, {decoded_audio_t::buffer_t()}),
                 "num buffers mismatch");
}

} // namespace
