/*
 * Checks how an AAC configuration is read from an MP4 and turned into ADTS headers. Hand-built
 * esds bodies test the parser and its refusals, a generated header is read back by the platform's
 * own parser, and a real MP4 covers the path through the file.
 */
#include "videotools/scrubber/container/mp4_audio_config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "../audio_fixtures.hpp"
#include "platform/audio_toolbox/audio_file_stream.hpp"
#include "utils/char_array_stream.hpp"

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Version and flags, an ES descriptor holding a decoder configuration with `info`.
bytes_t esds(std::uint8_t object_type, const bytes_t& info) {
    // These 13 bytes are the fixed part. Two bytes of info make the configuration 17 bytes, the ES
    // descriptor 22 and the body 28. Lengths are written as single bytes, which the format allows
    // up to 127, so info must stay below 108 bytes.
    bytes_t config{object_type, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!info.empty()) {
        config.push_back(5);
        config.push_back(static_cast<std::uint8_t>(info.size()));
        config.insert(config.end(), info.begin(), info.end());
    }
    bytes_t es{0, 1, 0, 4, static_cast<std::uint8_t>(config.size())};
    es.insert(es.end(), config.begin(), config.end());
    bytes_t body{0, 0, 0, 0, 3, static_cast<std::uint8_t>(es.size())};
    body.insert(body.end(), es.begin(), es.end());
    return body;
}

TEST(mp4_audio_config_t, esds_bodies) {
    const auto aac = korvane::parse_esds(esds(0x40, {0x11, 0x90}).data(), esds(0x40, {0x11, 0x90}).size());
    EXPECT_TRUE(aac.is_aac());
    EXPECT_EQ(aac.decoder_specific_info, (bytes_t{0x11, 0x90}));
    const auto mp3 = korvane::parse_esds(esds(0x6B, {}).data(), esds(0x6B, {}).size());
    EXPECT_FALSE(mp3.is_aac());
    EXPECT_TRUE(mp3.decoder_specific_info.empty());

    auto cut = esds(0x40, {0x11, 0x90});
    // Nothing at all, a descriptor tag without its length, and a body one byte short.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, cut.size() - 1})
        EXPECT_THROW(korvane::parse_esds(cut.data(), size), std::runtime_error) << size;
    cut[4] = 4; // not an ES descriptor
    EXPECT_THROW(korvane::parse_esds(cut.data(), cut.size()), std::runtime_error);
}

TEST(mp4_audio_config_t, adts_headers_carry_the_configuration) {
    // AAC LC, 48 kHz, stereo.
    const auto header = korvane::make_adts_header({0x11, 0x90}, 100);
    std::size_t length = 0;
    const auto format = platform::read_frame_header(header.data(), header.size(), &length);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codec, platform::audio_codec_t::aac);
    EXPECT_EQ(format->sample_rate, 48000u);
    EXPECT_EQ(format->channels, 2u);
    // The length counts the 7-byte header as well as the 100 bytes of payload.
    EXPECT_EQ(length, 107u);

    // The third entry begins 00010 1111, and index 15 means that the frequency is spelled out; the
    // last has 0000 where the channels belong.
    const bytes_t unsupported[] = {
        {0x11},       // too short
        {0x29, 0x90}, // object type 5 (SBR)
        {0x17, 0x90}, // explicit sampling frequency
        {0x11, 0x80}, // channels in the program config element
    };
    for (const auto& config : unsupported)
        EXPECT_THROW(korvane::make_adts_header(config, 100), std::runtime_error);
    // ADTS has 13 bits for the frame length, header included, so 8191 is the most it can hold.
    EXPECT_THROW(korvane::make_adts_header({0x11, 0x90}, 8192), std::runtime_error);
}

TEST(mp4_audio_config_t, read_from_an_mp4_file) {
    const auto& fixtures = korvane::test::audio_fixtures_t::get();
    const auto& frames = fixtures.long_adts_frames();
    const std::string adts = frames[0] + frames[1] + frames[2];
    const auto aac = fixtures.to_mp4(adts, false);
    korvane::char_array_stream_t stream(aac.data(), aac.size());
    const auto config = korvane::read_mp4_audio_config(stream);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->is_aac());
    // Object type 2 and the top three bits of the frequency index; at throws if the configuration
    // is empty.
    EXPECT_EQ(config->decoder_specific_info.at(0), 0x11);
}

} // namespace
