/*
 * Plays short audio segments held in memory through audio_provider_t and checks the blocks it
 * hands out, by position, length and sound. Each test builds a provider_fixture_t or its own
 * segments, seeks, and then pulls steps of 100 ms, since advancing before a seek throws. Time is
 * kept in ticks of 1/90000 s on the segment side and in frames of 1/48000 s on the block side,
 * with frames_at converting between them. Most checks carry a running frame number, `next`, which
 * each block must start at, so a gap or an overlap fails at once. Sound is compared with ffmpeg's
 * decode where a test has one, otherwise by loudness.
 */
#include "support/time_points.hpp"
#include "videotools/scrubber/playback/audio_provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "../audio_fixtures.hpp"
#include "support/memory_segment_provider.hpp"

using korvane::audio_provider_t;
using korvane::decoded_audio_t;
using korvane::time_point_t;
using korvane::test::audio_fixtures_t;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;
using namespace std::chrono_literals;

namespace {

// One AAC frame: 1024 frames at 48 kHz are 1920 ticks.
constexpr long long ticks_per_packet = 1920;
// A full segment is 94 * 1920 = 180480 ticks, about 2.005 s, or 96256 frames. It is deliberately
// not a multiple of a step, as the tests on boundaries depend on blocks that straddle or stop at
// one.
constexpr int packets_per_segment = 94;
// 9000 ticks are 100 ms, which is 4800 frames at 48 kHz.
const time_point_t step(9000);

using korvane::test::seconds;

// Multiplies before dividing to stay in integers: 180480 ticks give exactly 96256 frames. Times
// that don't fall on a frame are cut towards zero.
std::int64_t frames_at(time_point_t t) {
    return t.count() * 48000 / 90000;
}

// Segments of 94 ADTS frames (about 2 s) of the 8 s fixture, from `offset`; `mp4` 1 wraps each in
// MP4 as raw AAC, 2 re-encodes it as MP3 in MP4.
struct provider_fixture_t {
    // Holds the segments the provider reads, so the fixture has to outlive the provider; the tests
    // declare it first for that reason. It also lets a test change a segment's state during
    // playback.
    memory_segment_provider_t segments;
    time_point_t offset;

    // `states` applies to the segments in order, and those beyond its end are available.
    // `{available, broken}` therefore breaks the second segment only.
    explicit provider_fixture_t(time_point_t offset_ = time_point_t(0), std::vector<state_t> states = {},
                                int mp4 = 0)
        : segments("audio", offset_), offset(offset_) {
        const auto& frames = audio_fixtures_t::get().long_adts_frames();
        // MP4 streams get two segments: each is made by its own ffmpeg run.
        const std::size_t count = mp4 ? 2 : frames.size();
        for (std::size_t first = 0, i = 0; first < frames.size() && i < count;
             first += packets_per_segment, ++i) {
            // The last segment may hold fewer packets, and its duration below is taken from the
            // real count so that the stream ends where its audio does.
            const std::size_t end = std::min(frames.size(), first + packets_per_segment);
            std::string bytes;
            for (std::size_t k = first; k < end; ++k)
                bytes += frames[k];
            if (mp4)
                bytes = audio_fixtures_t::get().to_mp4(bytes, mp4 == 2);
            const state_t state = i < states.size() ? states[i] : state_t::available;
            segments.add(time_point_t(static_cast<long long>(end - first) * ticks_per_packet), bytes, state);
        }
    }

    // Holds for segments that follow full ones, since it counts 94 packets for each one before
    // `i`. Segment 2 starts 360960 ticks, about 4.01 s, after the offset.
    time_point_t segment_start(std::size_t i) const {
        return offset + time_point_t(static_cast<long long>(i) * packets_per_segment * ticks_per_packet);
    }
};

// Expects interleaved stereo floats in the first plane: frame 10, channel 1 is float 21, at byte
// 84. The copy avoids reading a float through a byte pointer that may not be aligned.
float sample(const decoded_audio_t& audio, std::int64_t frame, int channel = 0) {
    float v = 0;
    std::memcpy(&v, audio.data()[0].data() + (frame * 2 + channel) * 4, 4);
    return v;
}

// The largest difference from ffmpeg's decode of the whole stream, frames counted from its start.
float difference_from_reference(const decoded_audio_t& block, std::int64_t stream_frame) {
    // The index counts from the start of the stream, not from time zero, so a test with an offset
    // has to subtract it. The whole block must lie inside the reference, as the access is not
    // range-checked.
    const auto& reference = audio_fixtures_t::get().long_pcm();
    float worst = 0;
    for (std::int64_t i = 0; i < block.interval().duration; ++i)
        for (int c = 0; c < 2; ++c)
            worst =
                std::max(worst, std::abs(sample(block, i, c) -
                                         reference[static_cast<std::size_t>((stream_frame + i) * 2 + c)]));
    return worst;
}

// Looks at the first channel only, which is enough to tell sound from silence.
float loudest(const decoded_audio_t& block) {
    float worst = 0;
    for (std::int64_t i = 0; i < block.interval().duration; ++i)
        worst = std::max(worst, std::abs(sample(block, i)));
    return worst;
}

// The next block: a decoder still parsing after a seek gives nothing for a while (about 100 ms per
// call), which a loaded machine may take; the position moves only by audio handed out.
std::optional<decoded_audio_t> next_block(audio_provider_t& provider) {
    // Up to 50 tries allow about 5 s of waiting. An empty result means either the end of the
    // stream or that the tries ran out; callers that care check is_eos afterwards.
    for (int i = 0; i < 50; ++i) {
        if (auto block = provider.advance_by(step))
            return block;
        if (provider.is_eos())
            break;
    }
    return std::nullopt;
}

// Twenty steps from 3 s reach 5 s, past the boundary at 4.01 s. Exact starts and full lengths show
// that the step over the boundary is filled from both segments, and the comparison shows that no
// samples are lost or repeated there.
TEST(audio_provider_t, blocks_start_at_the_seek_and_follow_on) {
    provider_fixture_t fixture;
    audio_provider_t provider(fixture.segments.provider(), false);
    const auto seek = seconds(3.0);
    provider.seek_to(seek);
    std::int64_t next = frames_at(seek);
    // Across the boundary of the second and third segment (4.01 s).
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto block = next_block(provider);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->interval().pts, next);
        EXPECT_EQ(block->interval().duration, 4800);
        EXPECT_EQ(block->interval().timescale, 48000);
        // Leaves room for small rounding differences between two decodes, while a shift by even a
        // few frames in audible sound would be far larger.
        EXPECT_LT(difference_from_reference(*block, next), 1e-3f);
        next += block->interval().duration;
    }
    EXPECT_FALSE(provider.is_eos());
}

TEST(audio_provider_t, nothing_before_the_stream_starts) {
    provider_fixture_t fixture(seconds(10));
    audio_provider_t provider(fixture.segments.provider(), false);
    provider.seek_to(seconds(5.05));
    // Time for the decoder to find the format, so that the crossing step has audio.
    std::this_thread::sleep_for(500ms);
    // From 5.05 s, 49 steps of 0.1 s lead to 9.95 s. The steps are called directly, because
    // next_block would retry on each empty one and lose the count.
    for (int i = 0; i < 49; ++i)
        ASSERT_FALSE(provider.advance_by(step)) << i;
    // The step from 9.95 s to 10.05 s gives the part after 10 s only.
    const auto crossing = provider.advance_by(step);
    ASSERT_TRUE(crossing);
    EXPECT_EQ(crossing->interval().pts, frames_at(seconds(10)));
    // Only 50 ms of the step lie after 10 s: 0.05 * 48000 = 2400 frames. The block starts at the
    // stream's first frame, hence the reference position 0 below.
    EXPECT_EQ(crossing->interval().duration, 2400);
    EXPECT_LT(difference_from_reference(*crossing, 0), 1e-3f);
    const auto after = next_block(provider);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->interval().pts, frames_at(seconds(10.05)));
}

// A segment that can't be decoded must still take up its time, so that the sound after it stays in
// place. The offset puts the second segment at exactly 20 s, which makes it frames 960000 to
// 1056256.
TEST(audio_provider_t, a_broken_segment_becomes_silence) {
    // The second segment, from 20 s, is broken.
    const time_point_t offset = seconds(20) - time_point_t(packets_per_segment * ticks_per_packet);
    struct case_t {
        const char* name;
        time_point_t seek;
    };
    const case_t cases[] = {{"playing into it", seconds(19.5)}, {"seeking into it", seconds(20.5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider_fixture_t fixture(offset, {state_t::available, state_t::broken});
        audio_provider_t provider(fixture.segments.provider(), false);
        provider.seek_to(c.seek);
        const std::int64_t broken_start = frames_at(fixture.segment_start(1));
        const std::int64_t broken_end = frames_at(fixture.segment_start(2));
        std::int64_t next = frames_at(c.seek);
        const std::int64_t first = next;
        std::vector<float> left;
        // Goes on for 9600 frames, 200 ms, past the broken segment to see the sound return.
        while (next < broken_end + 9600) {
            const auto block = next_block(provider);
            ASSERT_TRUE(block) << next;
            ASSERT_EQ(block->interval().pts, next);
            for (std::int64_t i = 0; i < block->interval().duration; ++i) {
                left.push_back(sample(*block, i));
                if (next + i >= broken_start && next + i < broken_end) {
                    // Both channels must be exactly zero, not just quiet, for every frame inside
                    // the broken segment.
                    ASSERT_EQ(std::abs(sample(*block, i)) + std::abs(sample(*block, i, 1)), 0.0f) << next + i;
                }
            }
            next += block->interval().duration;
        }
        // Sound on both sides of the silence, in windows of 10 ms.
        for (std::int64_t w = first; w + 480 <= next; w += 480) {
            // Windows that touch the silence are left out, even partly. When the seek lands inside
            // the broken segment, only windows after it remain.
            if (w + 480 > broken_start && w < broken_end)
                continue;
            float loud = 0;
            for (std::int64_t i = w; i < w + 480; ++i)
                loud = std::max(loud, std::abs(left[static_cast<std::size_t>(i - first)]));
            ASSERT_GT(loud, 0.05f) << "window at " << w;
        }
    }
}

// Covers both ways to reach the end: seeking past it and playing up to it. The same provider is
// used for both, so the second seek must also take back the end of stream.
TEST(audio_provider_t, past_the_end_is_the_end) {
    provider_fixture_t fixture;
    audio_provider_t provider(fixture.segments.provider(), false);
    provider.seek_to(seconds(9.5));
    for (int i = 0; i < 50 && !provider.is_eos(); ++i)
        EXPECT_FALSE(provider.advance_by(step));
    EXPECT_TRUE(provider.is_eos());

    // Playing to the end hands out every frame, then ends.
    provider.seek_to(seconds(7.5));
    // Every frame from the seek to the end must be handed out, including a last block shorter than
    // a step. If the fixture had 375 packets, that would be 375 * 1024 - 360000 = 24000 frames.
    std::int64_t frames = 0;
    while (auto block = next_block(provider))
        frames += block->interval().duration;
    // Tells a real end from next_block having run out of tries.
    EXPECT_TRUE(provider.is_eos());
    EXPECT_EQ(frames, static_cast<std::int64_t>(audio_fixtures_t::get().long_adts_frames().size()) * 1024 -
                          frames_at(seconds(7.5)));
}

// Missing differs from broken: the provider must neither give silence nor end, but hold its
// position until the segment turns up.
TEST(audio_provider_t, a_missing_segment_waits_without_ending_the_stream) {
    provider_fixture_t fixture(time_point_t(0), {state_t::available, state_t::missing});
    audio_provider_t provider(fixture.segments.provider(), false);
    provider.seek_to(seconds(1.5));
    std::int64_t next = frames_at(seconds(1.5));
    const std::int64_t gap = frames_at(fixture.segment_start(1));
    // The gap starts at frame 96256 and the seek at 72000, so five full steps reach 96000 and the
    // last block before the gap can hold only 256 frames.
    while (next < gap) {
        const auto block = next_block(provider);
        ASSERT_TRUE(block);
        next += block->interval().duration;
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(provider.advance_by(step));
    // The call has to wait for the segment before giving up, about 100 ms; the limit of 90 ms
    // leaves some tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);
    EXPECT_FALSE(provider.is_eos());
    fixture.segments.set_state(1, state_t::available);
    std::optional<decoded_audio_t> block;
    for (int i = 0; i < 20 && !block; ++i)
        block = provider.advance_by(step);
    ASSERT_TRUE(block);
    // Starting exactly at the gap shows that the failed step did not move the position, and the
    // loudness check that the missing part was not filled with silence.
    EXPECT_EQ(block->interval().pts, gap);
    EXPECT_GT(loudest(*block), 0.05f);
}

// Walks through the provider's states in order: an error before the first seek, playing, stopped,
// and started again. The second stop checks that stopping twice does no harm.
TEST(audio_provider_t, stop_and_seek_again) {
    provider_fixture_t fixture;
    audio_provider_t provider(fixture.segments.provider(), false);
    try {
        provider.advance_by(step);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "audio_provider_t advance before seek");
    }
    provider.seek_to(seconds(1));
    ASSERT_TRUE(next_block(provider));
    provider.stop();
    provider.stop();
    EXPECT_TRUE(provider.is_eos());
    // A seek keeps the stop; only a start ends it.
    provider.seek_to(seconds(3));
    EXPECT_TRUE(provider.is_eos());
    EXPECT_FALSE(provider.advance_by(step));
    // Start takes a position of its own, so playback resumes at 2 s and not at the 3 s sought
    // while stopped.
    provider.start(seconds(2));
    EXPECT_FALSE(provider.is_eos());
    const auto block = next_block(provider);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->interval().pts, frames_at(seconds(2)));
}

// With the second argument true, block times count from the seek position. The seek to 5 s would
// otherwise give 240000 for the first block; here it is 0, followed by 4800 after one step.
TEST(audio_provider_t, relative_timing_counts_from_the_seek) {
    provider_fixture_t fixture(seconds(4));
    audio_provider_t provider(fixture.segments.provider(), true);
    provider.seek_to(seconds(5));
    const auto first = next_block(provider);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->interval().pts, 0);
    const auto second = next_block(provider);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->interval().pts, 4800);
}

// Fifteen steps from 1 s end at 2.5 s, past the boundary at about 2.005 s, so both segments, each
// with its own MP4 header, are decoded. Position, format and loudness are checked, not single
// samples.
TEST(audio_provider_t, mp4_segments_decode) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "aac" : "mp3");
        provider_fixture_t fixture(time_point_t(0), {}, kind);
        audio_provider_t provider(fixture.segments.provider(), false);
        provider.seek_to(seconds(1));
        std::int64_t next = frames_at(seconds(1));
        // Into the second segment.
        for (int i = 0; i < 15; ++i) {
            const auto block = next_block(provider);
            ASSERT_TRUE(block) << i;
            EXPECT_EQ(block->interval().pts, next);
            EXPECT_EQ(block->format().num_channels, 2u);
            EXPECT_EQ(block->format().sample_rate, 48000.0f);
            EXPECT_GT(loudest(*block), 0.05f);
            next += block->interval().duration;
        }
    }
}

// The audio of A/V files of other muxers, and of ffmpeg's with the AAC encoder's priming, as one
// segment each: every step matches ffmpeg's own decode of the file, which starts where the edit
// list says and takes the audio track's samples only.
TEST(audio_provider_t, audio_of_av_files_matches_ffmpegs_decode) {
    struct case_t {
        const char* fixture;
        int channels;
    };
    for (const case_t& c : {case_t{"ffmpeg_av", 2}, case_t{"gst_audio_first", 2}, case_t{"gst_frag_av", 2}}) {
        SCOPED_TRACE(c.fixture);
        const std::string base = std::string(KORVANE_TEST_BINARY_DIR) + "/../muxer_fixtures/" + c.fixture;
        const std::string reference_bytes = korvane::test::read_whole_file(base + ".f32");
        // The reference file is bare interleaved floats without a header, so its size gives the
        // number of samples.
        std::vector<float> reference(reference_bytes.size() / sizeof(float));
        std::memcpy(reference.data(), reference_bytes.data(), reference.size() * sizeof(float));
        memory_segment_provider_t segments("audio");
        // The segment is declared as 1 s long, and the loop below reads only the first half of it.
        segments.add(seconds(1), korvane::test::read_whole_file(base + ".mp4"));
        audio_provider_t provider(segments.provider(), false);
        provider.seek_to(time_point_t(0));
        std::int64_t next = 0;
        // 0.5 s, well inside what ffmpeg decoded.
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const auto block = next_block(provider);
            ASSERT_TRUE(block);
            // Block time and reference index both start at 0, so priming samples left in by
            // mistake would shift the sound and fail the comparison.
            EXPECT_EQ(block->interval().pts, next);
            ASSERT_EQ(block->format().num_channels, static_cast<unsigned>(c.channels));
            float worst = 0;
            for (std::int64_t k = 0; k < block->interval().duration; ++k)
                for (int channel = 0; channel < c.channels; ++channel)
                    worst = std::max(
                        worst,
                        std::abs(sample(*block, k, channel) -
                                 reference.at(static_cast<std::size_t>((next + k) * c.channels + channel))));
            EXPECT_LT(worst, 1e-4f);
            next += block->interval().duration;
        }
    }
}

} // namespace
