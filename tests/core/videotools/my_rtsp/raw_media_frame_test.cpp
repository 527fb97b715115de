/*
 * Checks how raw_media_frame_t reads NAL unit types, classifies blocks and judges whole frames,
 * and which names the type-name functions return. Small helpers turn bare type numbers into
 * Annex-B blocks, so the tables can describe a frame as a list of types. Frames left at the
 * default codec play the part of audio and are filled by hand, without start codes. Both tables
 * run under SCOPED_TRACE, so a failed check names its row.
 */
#include "videotools/my_rtsp/raw_media_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using codec_t = raw_media_frame_t::codec_t;

// The type sits in the low five bits of the header byte, so it must be below 32; 0x60 fills the
// reference bits above it. Type 5 gives 0x65.
korvane::memory_block_t h264(std::uint8_t type) {
    return {0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | type), 0x88};
}

// The type sits in bits 1 to 6 of a two-byte header, so it must be below 64: type 19 gives 0x26.
// The second byte, 0x01, completes a header with layer id 0.
korvane::memory_block_t h265(std::uint8_t type) {
    return {0, 0, 0, 1, static_cast<std::uint8_t>(type << 1), 0x01, 0xAF};
}

// Keeps the order of the types, which matters because some frame tests depend on the last block. A
// codec other than h265 gets the H.264 layout.
raw_media_frame_t frame(codec_t codec, const std::vector<std::uint8_t>& types) {
    raw_media_frame_t f;
    f.codec = codec;
    for (auto type : types)
        f.nal_units.push_back(codec == codec_t::h265 ? h265(type) : h264(type));
    return f;
}

TEST(RawMediaFrame, FrameTestsFollowTheLastBlock) {
    struct case_t {
        const char* name;
        raw_media_frame_t frame;
        bool iframe_with_sets;
        bool iframe_without_sets;
        bool complete;
        bool all_sets;
    };
    raw_media_frame_t audio;
    audio.nal_units = {{0x21, 0x10}, {0x21}};
    // The expectations separate two scopes. Picture tests look at the last block: {7, 8, 5, 6}
    // ends in SEI, so it is neither an I-frame nor complete, yet its parameter sets still count.
    // H.265 types 16, 19 and 21 make an I-frame, while 28, 29 and 31 only complete a picture.
    // Audio needs no parameter sets, even when empty, but an empty frame is never complete.
    const std::vector<case_t> cases{
        {"h264 SPS PPS IDR", frame(codec_t::h264, {7, 8, 5}), true, true, true, true},
        {"h264 SPS IDR", frame(codec_t::h264, {7, 5}), false, true, true, false},
        {"h264 IDR then SEI", frame(codec_t::h264, {7, 8, 5, 6}), false, false, false, true},
        {"h264 P slice", frame(codec_t::h264, {1}), false, false, true, false},
        {"h265 VPS SPS PPS CRA", frame(codec_t::h265, {32, 33, 34, 21}), true, true, true, true},
        {"h265 VPS SPS PPS IDR", frame(codec_t::h265, {32, 33, 34, 19}), true, true, true, true},
        {"h265 BLA", frame(codec_t::h265, {32, 33, 34, 16}), true, true, true, true},
        {"h265 TRAIL_R", frame(codec_t::h265, {32, 33, 34, 1}), false, false, true, true},
        {"h265 type 28", frame(codec_t::h265, {28}), false, false, true, false},
        {"h265 reserved picture type 29", frame(codec_t::h265, {1, 29}), false, false, true, false},
        {"h265 reserved picture type 31", frame(codec_t::h265, {31}), false, false, true, false},
        {"h265 AUD after the slice", frame(codec_t::h265, {1, 35}), false, false, false, false},
        {"h265 without PPS", frame(codec_t::h265, {32, 33, 19}), false, true, true, false},
        {"h264 empty", frame(codec_t::h264, {}), false, false, false, false},
        {"audio", audio, true, true, true, true},
        {"audio empty", raw_media_frame_t{}, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame.is_iframe(true), c.iframe_with_sets);
        EXPECT_EQ(c.frame.is_iframe(false), c.iframe_without_sets);
        EXPECT_EQ(c.frame.is_complete(), c.complete);
        EXPECT_EQ(c.frame.has_all_parameter_sets(), c.all_sets);
    }
}

TEST(RawMediaFrame, NalUnitPredicatesPerCodec) {
    struct case_t {
        codec_t codec;
        std::uint8_t type;
        bool vcl;
        bool parameter_set;
    };
    std::vector<case_t> cases;
    // Covers the full five-bit range here and the six-bit range below, so reserved and unspecified
    // types are checked too.
    for (std::uint8_t t = 0; t < 32; ++t)
        cases.push_back({codec_t::h264, t, t >= 1 && t <= 5, t == 7 || t == 8});
    for (std::uint8_t t = 0; t < 64; ++t)
        cases.push_back({codec_t::h265, t, t <= 31, t >= 32 && t <= 34});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.codec)) + " type " + std::to_string(c.type));
        const auto f = frame(c.codec, {c.type});
        const auto& block = f.nal_units[0];
        EXPECT_EQ(f.nalu_type(block), c.type);
        // The pointer overload takes the address of the header byte itself, hence the step over
        // the four-byte start code.
        EXPECT_EQ(f.nalu_type(block.data() + 4), c.type);
        EXPECT_EQ(f.nalu_is_vcl(block), c.vcl);
        EXPECT_EQ(f.nalu_is_parameter_set(block), c.parameter_set);
        EXPECT_TRUE(f.has_nalu_type(c.type));
        // At the top of the range the next type, 32 or 64, no longer fits the header field and
        // must still not match.
        EXPECT_FALSE(f.has_nalu_type(static_cast<std::uint8_t>(c.type + 1)));
    }
    // The forbidden bit and the layer id do not change the type.
    EXPECT_EQ(frame(codec_t::h264, {}).nalu_type(korvane::memory_block_t{0, 0, 0, 1, 0xE5}), 5);
    // 0x81 sets the forbidden bit and the top bit of the layer id; shifting right by one and
    // masking six bits leaves 0.
    EXPECT_EQ(frame(codec_t::h265, {}).nalu_type(korvane::memory_block_t{0, 0, 0, 1, 0x81}), 0);

    raw_media_frame_t audio;
    // Read as a video header, 0x02 would be type 2 in H.264 or type 1 in H.265, both slices. The
    // zeros and falses below therefore show that audio bytes are not parsed as headers.
    const korvane::memory_block_t block{0x02};
    audio.nal_units = {block};
    EXPECT_EQ(audio.nalu_type(block), 0);
    EXPECT_TRUE(audio.has_nalu_type(0));
    EXPECT_FALSE(audio.has_nalu_type(1));
    EXPECT_FALSE(audio.nalu_is_vcl(block));
    EXPECT_FALSE(audio.nalu_is_parameter_set(block));
    EXPECT_TRUE(audio.nalu_prefix().empty());
    EXPECT_EQ(frame(codec_t::h265, {}).nalu_prefix(), (korvane::memory_block_t{0, 0, 0, 1}));
    // A fresh frame has duration 0/1, so its denominator can be divided by.
    EXPECT_EQ(audio.duration.value, 0);
    EXPECT_EQ(audio.duration.denominator, 1);

    // A block without its header byte is refused rather than read past.
    EXPECT_THROW(frame(codec_t::h264, {}).nalu_type(korvane::memory_block_t{0, 0, 0, 1}), std::runtime_error);
}

TEST(RawMediaFrame, NalTypeNames) {
    EXPECT_STREQ(korvane::h264_nalu_type_str(0), "unspecified");
    EXPECT_STREQ(korvane::h264_nalu_type_str(5), "i-frame");
    EXPECT_STREQ(korvane::h264_nalu_type_str(18), "reserved");
    EXPECT_STREQ(korvane::h264_nalu_type_str(24), "stap-a");
    EXPECT_STREQ(korvane::h264_nalu_type_str(28), "fu-a");
    EXPECT_STREQ(korvane::h264_nalu_type_str(31), "unspecified");
    EXPECT_STREQ(korvane::h264_nalu_type_str(32), "???");
    EXPECT_STREQ(korvane::h264_nalu_type_str(40), "???");
    EXPECT_STREQ(korvane::h265_nalu_type_str(10), "RSV_VCL_N10");
    EXPECT_STREQ(korvane::h265_nalu_type_str(15), "RSV_VCL_N15");
    EXPECT_STREQ(korvane::h265_nalu_type_str(19), "IDR W LP");
    EXPECT_STREQ(korvane::h265_nalu_type_str(31), "RSV_VCL31");
    EXPECT_STREQ(korvane::h265_nalu_type_str(38), "FD  NUT");
    EXPECT_STREQ(korvane::h265_nalu_type_str(40), "SUFIX_SEI_NUT");
    EXPECT_STREQ(korvane::h265_nalu_type_str(47), "RSV_NVCL47");
    EXPECT_STREQ(korvane::h265_nalu_type_str(49), "FU");
    EXPECT_STREQ(korvane::h265_nalu_type_str(59), "UNSPEC59");
    EXPECT_STREQ(korvane::h265_nalu_type_str(60), "??");
    EXPECT_STREQ(korvane::h265_nalu_type_str(63), "UNSPEC63");
    EXPECT_STREQ(korvane::h265_nalu_type_str(64 + 33), "SPS NUT");
}

} // namespace
} // namespace my_rtsp
