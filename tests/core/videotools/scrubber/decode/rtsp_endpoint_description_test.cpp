#include "videotools/scrubber/decode/rtsp_endpoint_description.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using korvane::find_rtsp_endpoints;
using korvane::schemas::source_preview_t;
using kind_t = my_rtsp::sdp_t::medium_t::kind_t;

korvane::schemas::stream_base_t video_stream_named(const std::string& name, std::optional<std::string> path) {
    korvane::schemas::stream_base_t stream;
    stream.name = name;
    stream.path = std::move(path);
    return stream;
}

korvane::schemas::source_base_t::audio_stream_t audio_stream_named(const std::string& name,
                                                                   const std::string& path) {
    korvane::schemas::source_base_t::audio_stream_t stream;
    stream.name = name;
    stream.path = path;
    return stream;
}

source_preview_t
source_named(const std::string& ip, std::vector<korvane::schemas::stream_base_t> streams,
             std::vector<korvane::schemas::source_base_t::audio_stream_t> audio_streams = {}) {
    source_preview_t preview;
    preview.ip_address = ip;
    preview.streams = std::move(streams);
    preview.audio_streams = std::move(audio_streams);
    return preview;
}

std::string address_text(const my_rtsp::rtsp_address_t& address) {
    std::ostringstream out;
    out << address;
    return out.str();
}

// "address: name/kind name/kind; address: ..." for a compact comparison.
std::string endpoints_summary(const std::vector<korvane::rtsp_endpoint_description_t>& endpoints) {
    std::string out;
    for (const auto& endpoint : endpoints) {
        if (!out.empty())
            out += "; ";
        out += address_text(endpoint.address) + ":";
        for (const auto& stream : endpoint.streams)
            out += " " + stream.name + (stream.kind == kind_t::video ? "/v" : "/a");
    }
    return out;
}

TEST(FindRtspEndpoints, GroupsStreamsByPathInPathOrderPerSource) {
    auto first = source_named(
        "10.0.0.1", {video_stream_named("cam1", std::nullopt), video_stream_named("cam2", std::nullopt)},
        {audio_stream_named("mic", "/")});
    auto second = source_named(
        "10.0.0.2",
        {video_stream_named("b", "b"), video_stream_named("a", "a"), video_stream_named("a2", "a")},
        {audio_stream_named("mic2", "b")});
    second.port = 8554;
    const std::vector<source_preview_t> sources{first, second};

    struct case_t {
        std::optional<std::vector<std::string>> wanted;
        std::string endpoints;
    };
    const std::vector<case_t> cases = {
        {std::nullopt, "rtsp://10.0.0.1/(tcp): cam1/v cam2/v mic/a; rtsp://10.0.0.2:8554/a(tcp): a/v a2/v; "
                       "rtsp://10.0.0.2:8554/b(tcp): b/v mic2/a"},
        {std::vector<std::string>{}, ""},
        {std::vector<std::string>{"cam2"}, "rtsp://10.0.0.1/(tcp): cam1/v cam2/v mic/a"},
        {std::vector<std::string>{"mic2"}, "rtsp://10.0.0.2:8554/b(tcp): b/v mic2/a"},
        {std::vector<std::string>{"b", "a"}, "rtsp://10.0.0.2:8554/a(tcp): a/v a2/v; "
                                             "rtsp://10.0.0.2:8554/b(tcp): b/v mic2/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpoints_summary(find_rtsp_endpoints(sources, c.wanted)), c.endpoints);

    const auto endpoints = find_rtsp_endpoints(sources, std::nullopt);
    EXPECT_TRUE(endpoints[0].address.url.path.empty());
    EXPECT_EQ(
        std::get<korvane::schemas::source_base_t::audio_stream_t>(endpoints[0].streams[2].source_stream).path,
        "/");
    EXPECT_EQ(std::get<korvane::schemas::stream_base_t>(endpoints[1].streams[1].source_stream).name, "a2");
}

TEST(FindRtspEndpoints, CredentialsNeedBothNameAndPassword) {
    struct case_t {
        std::optional<std::string> username, password;
        std::string address;
    };
    const std::vector<case_t> cases = {
        {std::nullopt, std::nullopt, "rtsp://10.0.0.1/live(tcp)"},
        {"admin", std::nullopt, "rtsp://10.0.0.1/live(tcp)"},
        {std::nullopt, "secret", "rtsp://10.0.0.1/live(tcp)"},
        {"admin", "secret", "rtsp://admin:***@10.0.0.1/live(tcp)"},
    };
    for (const auto& c : cases) {
        auto preview = source_named("10.0.0.1", {video_stream_named("cam", "/live")});
        preview.username = c.username;
        preview.password = c.password;
        preview.exclusive_access_password = "excl";
        const auto endpoints = find_rtsp_endpoints({preview}, std::nullopt);
        ASSERT_EQ(endpoints.size(), 1u);
        EXPECT_EQ(address_text(endpoints[0].address), c.address);
        EXPECT_EQ(endpoints[0].exclusive_access_password, "excl");
        if (c.username && c.password) {
            ASSERT_TRUE(endpoints[0].address.url.credentials);
            EXPECT_EQ(endpoints[0].address.url.credentials->password, "secret");
        } else {
            EXPECT_FALSE(endpoints[0].address.url.credentials);
        }
    }
}

TEST(FindRtspEndpoints, AWantedNameWithoutEndpointIsAnError) {
    const std::vector<source_preview_t> sources{
        source_named("10.0.0.1", {video_stream_named("cam1", std::nullopt)})};
    try {
        find_rtsp_endpoints(sources, std::vector<std::string>{"cam1", "Cam2", "cam3"});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no endpoint for stream 'Cam2'");
    }
    EXPECT_THROW(find_rtsp_endpoints({}, std::vector<std::string>{"CAM1"}), std::runtime_error);
}

} // namespace
