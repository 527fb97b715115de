/*
 * Opens MP4 bytes held in memory through the loader delegate and compares the packets that FFmpeg
 * demuxes with sizes listed beside each fixture. Construction takes any bytes, even none;
 * open_asset is the step that parses them and throws when they are no MP4.
 */
#include "platform/av_foundation/AVAssetRawDataLoaderDelegate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace {

using platform::av_foundation::AVAssetRawDataLoaderDelegate;

// A file that cannot be opened gives an empty string, which is why the test checks the bytes
// before using them.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KORVANE_TEST_BINARY_DIR) + "/mp4_fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads from the context's current position until av_read_frame fails, at the end or on an error,
// so a context can be listed once. Each packet is unreferenced before the next read to release its
// data.
std::vector<int> packet_sizes(AVFormatContext* format) {
    std::vector<int> sizes;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        sizes.push_back(packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return sizes;
}

TEST(AssetLoader, DemuxesEveryPacketOfBytesInMemory) {
    for (const std::string name : {"h264_bf2", "h264_frag", "h265_hvc1"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name + ".mp4");
        ASSERT_FALSE(bytes.empty());
        std::vector<int> expected;
        const auto probe = nlohmann::json::parse(fixture(name + ".packets.json"));
        // The listing holds sizes as strings, not numbers.
        for (const auto& packet : probe.at("packets"))
            expected.push_back(std::stoi(packet.at("size").get<std::string>()));

        const std::string before = bytes;
        AVAssetRawDataLoaderDelegate delegate(bytes.data(), bytes.size());
        {
            // Two assets of one delegate keep read positions of their own.
            auto first = delegate.open_asset();
            auto second = delegate.open_asset();
            ASSERT_EQ(avformat_find_stream_info(first.get(), nullptr), 0);
            EXPECT_EQ(packet_sizes(first.get()), expected);
            // Read after the first asset is used up: with a shared position this list would be
            // empty.
            EXPECT_EQ(packet_sizes(second.get()), expected);
        }
        // Closing the assets leaves the caller's bytes as they were.
        EXPECT_EQ(bytes, before);
    }
}

TEST(AssetLoader, BytesThatAreNoMp4AreRefused) {
    const std::string junk(1000, 'x');
    AVAssetRawDataLoaderDelegate delegate(junk.data(), junk.size());
    EXPECT_THROW(delegate.open_asset(), std::runtime_error);
    AVAssetRawDataLoaderDelegate empty(nullptr, 0);
    EXPECT_THROW(empty.open_asset(), std::runtime_error);
}

} // namespace
