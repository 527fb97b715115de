#include "videotools/my_rtsp/rtsp_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string text_of(const my_rtsp::rtsp_address_t& address) {
    std::ostringstream out;
    out << address;
    return out.str();
}

TEST(RtspAddress, PrintsTheUrlWithItsPasswordMaskedThenTheTransport) {
    struct case_t {
        my_rtsp::rtsp_address_t address;
        std::string text;
    };
    const std::vector<case_t> cases = {
        {{"10.0.0.5", std::nullopt, "/", std::nullopt}, "rtsp://10.0.0.5/(tcp)"},
        {{"10.0.0.5", 8554, "//main//stream/", std::nullopt}, "rtsp://10.0.0.5:8554/main/stream(tcp)"},
        {{"cam.local", 554, "/live", korvane::url_t::credentials_t{"admin", "s3cret"}},
         "rtsp://admin:***@cam.local:554/live(tcp)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.address), c.text);
        EXPECT_EQ(c.address.transport, my_rtsp::rtsp_address_t::transport_t::tcp);
        EXPECT_EQ(c.address.url.scheme, "rtsp");
    }
    EXPECT_EQ(cases[1].address.url.path.segments, (std::vector<std::string>{"main", "stream"}));
    EXPECT_TRUE(cases[0].address.url.path.empty());
    ASSERT_TRUE(cases[2].address.url.credentials);
    EXPECT_EQ(cases[2].address.url.credentials->password, "s3cret");
}

} // namespace
