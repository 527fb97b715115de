/*
 * Drives the color calibration reader with in-memory segments of JSON text and checks the
 * calibration it answers for a playback time. A lookup finds the calibrations on either side of
 * the time, blends their lists and takes the remaining members from the earlier one. The tests
 * cover that blend, the times that have no answer, the playlist offset, and input that cannot be
 * parsed. Some call the reader's static blend and parse functions directly, without a provider;
 * the others go through get.
 */
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/color_calibration_reader.hpp"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "../data_segments.hpp"
#include "support/memory_segment_provider.hpp"
#include "utils/trace.hpp"

namespace {

using korvane::color_calibration_reader_t;
using korvane::schemas::color_calibration_t;
using korvane::test::memory_segment_provider_t;

using korvane::test::ms;
// Two-second segments of calibration arrays.
memory_segment_provider_t calibrations(const std::vector<std::string>& segments,
                                       time_point_t offset = time_point_t(0)) {
    memory_segment_provider_t p("color", offset);
    for (const auto& s : segments)
        p.add(ms(2000), s);
    return p;
}

// Halfway, at 1500, the first alpha is (1,1,1) + 0.5 * (2,4,6) = (2,3,4). The lists differ in
// length, so the third alpha has no partner to blend with.
const std::string blend_pair = R"([
    {"timestamp": 1000, "algorithm": "a", "alphas": [[1, 1, 1], [2, 2, 2], [3, 3, 3]], "betas": [[0, 0, 0]]},
    {"timestamp": 2000, "algorithm": "b", "alphas": [[3, 5, 7], [4, 4, 4]], "betas": [[2, 4, 6]]}
])";

TEST(ColorCalibrationReader, BlendsTowardTheNextCalibration) {
    struct case_t {
        long long t;
        std::optional<glm::vec3> alpha0, alpha1, beta0;
    };
    const std::vector<case_t> cases{
        {1500, glm::vec3(2, 3, 4), glm::vec3(3, 3, 3), glm::vec3(1, 2, 3)},
        {1000, glm::vec3(1, 1, 1), glm::vec3(2, 2, 2), glm::vec3(0, 0, 0)},
        // After the last calibration, inside the last segment: the last one as it is.
        {2500, glm::vec3(3, 5, 7), glm::vec3(4, 4, 4), glm::vec3(2, 4, 6)},
    };
    for (const auto& c : cases) {
        // The empty second segment stretches the playlist to 4000 ms. Without it 2500 would lie
        // past the end; with it the reader has to look back into the first segment. A new provider
        // and reader for each case keep cached segments from carrying over.
        auto p = calibrations({blend_pair, "[]"});
        color_calibration_reader_t reader(p.provider(), std::nullopt);
        const auto got = reader.get(ms(c.t), false);
        ASSERT_TRUE(got) << c.t;
        // Timestamp, algorithm and list length come from the earlier calibration and are not
        // blended.
        const bool from_first = c.t < 2000;
        EXPECT_EQ(got->timestamp.count(), from_first ? 1000 : 2000) << c.t;
        EXPECT_EQ(got->algorithm, std::optional<std::string>(from_first ? "a" : "b")) << c.t;
        ASSERT_TRUE(got->alphas && got->betas) << c.t;
        EXPECT_EQ(got->alphas->size(), from_first ? 3u : 2u) << c.t;
        EXPECT_EQ((*got->alphas)[0], *c.alpha0) << c.t;
        EXPECT_EQ((*got->alphas)[1], *c.alpha1) << c.t;
        EXPECT_EQ((*got->betas)[0], *c.beta0) << c.t;
        // Three alphas against two: the third is the first calibration's own.
        if (from_first) {
            EXPECT_EQ((*got->alphas)[2], glm::vec3(3, 3, 3)) << c.t;
        }
    }
}

// The earlier calibration decides which lists exist: betas found only in the later one do not
// appear halfway, while alphas present in both still blend, 1 to 3 giving 2.
TEST(ColorCalibrationReader, ListMissingInTheEarlierCalibrationStaysMissing) {
    auto p = calibrations({R"([{"timestamp": 0, "alphas": [[1, 1, 1]]},
                               {"timestamp": 1000, "alphas": [[3, 3, 3]], "betas": [[1, 1, 1]]}])"});
    color_calibration_reader_t reader(p.provider(), std::nullopt);
    const auto got = reader.get(ms(500), false);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->betas);
    EXPECT_EQ((*got->alphas)[0], glm::vec3(2, 2, 2));
}

TEST(ColorCalibrationReader, NothingBeforeTheFirstCalibration) {
    auto p = calibrations({blend_pair});
    color_calibration_reader_t reader(p.provider(), std::nullopt);
    const trace2_flag_selector_t selector{"color_calibration_reader.cpp", "get", 0xffffffffu, 0, 0xffffffffu};
    trace2::set_flags(selector, true);
    testing::internal::CaptureStderr();
    const auto got = reader.get(ms(999), false);
    const std::string out = testing::internal::GetCapturedStderr();
    // Switched off before the checks, so a failed expectation does not leave tracing on for later
    // tests.
    trace2::set_flags(selector, false);
    EXPECT_FALSE(got);
    EXPECT_NE(out.find("t: " + korvane::to_text(ms(999)) + " no context"), std::string::npos) << out;
    // Past the end of the playlist no segment covers the time.
    EXPECT_FALSE(reader.get(ms(4000), false));
}

TEST(ColorCalibrationReader, PlaybackTimeLessTheOffsetIsStreamTime) {
    // The playlist now spans 2000 to 4000 of playback time, so 3500 is stream time 1500, halfway
    // through the pair.
    auto p = calibrations({blend_pair}, ms(2000));
    color_calibration_reader_t reader(p.provider(), std::nullopt);
    const auto got = reader.get(ms(3500), false);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got->alphas)[0], glm::vec3(2, 3, 4));
}

TEST(ColorCalibrationReader, BlendFactorStaysWithinTheTwoCalibrations) {
    struct case_t {
        long long t, left, right;
        float f;
    };
    // The factor is (t - left) / (right - left), held to 0..1: 2500 would give 1.5 and becomes 1,
    // 500 would give -0.5 and becomes 0. Equal or reversed timestamps give 0, which avoids
    // dividing by zero.
    const std::vector<case_t> cases{
        {1500, 1000, 2000, 0.5f}, {1000, 1000, 2000, 0.0f}, {2500, 1000, 2000, 1.0f},
        {500, 1000, 2000, 0.0f},  {1000, 1000, 1000, 0.0f}, {1500, 2000, 1000, 0.0f},
    };
    for (const auto& c : cases) {
        color_calibration_t left, right;
        left.timestamp = fixed_point_t<1000u, long long>(c.left);
        right.timestamp = fixed_point_t<1000u, long long>(c.right);
        EXPECT_FLOAT_EQ(color_calibration_reader_t::blend_factor(ms(c.t), left, right), c.f)
            << c.t << " " << c.left << "-" << c.right;
    }
}

// Calling the parser directly lets its exceptions reach the test; get logs them and answers
// nothing.
std::vector<color_calibration_t> parse(const std::string& text) {
    const std::vector<char> bytes(text.begin(), text.end());
    return color_calibration_reader_t::parse_segment(bytes, {});
}

TEST(ColorCalibrationReader, SegmentIsOneJsonArray) {
    EXPECT_THROW(parse(R"({"timestamp": 1000})"), nlohmann::json::type_error);
    EXPECT_THROW(parse(R"([{"timestamp": 1000)"), nlohmann::json::parse_error);
    EXPECT_ANY_THROW(parse(R"([{"alphas": []}])"));
    // The largest signed 64-bit count fits as milliseconds but not after scaling to 90 ticks per
    // millisecond, so it must throw, not wrap.
    EXPECT_ANY_THROW(parse(R"([{"timestamp": 9223372036854775807}])"));
    // Parsing stops at the end of the first array, so the trailing object with 3000 is ignored.
    const auto list = parse(R"([{"timestamp": 1000}, {"timestamp": 2000}] {"timestamp": 3000})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].timestamp.count(), 2000);
}

TEST(ColorCalibrationReader, UnreadableSegmentGivesNothingAndIsLoggedOnce) {
    // The bad segment covers 2000 to 4000. A lookup at 1500 finds both neighbours in the first
    // segment and is still answered.
    auto p = calibrations({blend_pair, "not json"});
    color_calibration_reader_t reader(p.provider(), std::nullopt);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(reader.get(ms(3000), false)) << i;
    const auto before = reader.get(ms(1500), false);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(before);
    EXPECT_EQ((*before->alphas)[0], glm::vec3(2, 3, 4));
    std::size_t lines = 0;
    for (auto at = log.find("segment 1 unreadable"); at != std::string::npos;
         at = log.find("segment 1 unreadable", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST(ColorCalibrationReader, ReadsGeneratedCalibrations) {
    auto p = korvane::test::generated_stream("color");
    color_calibration_reader_t reader(p.provider(), std::nullopt);
    // Between the calibrations of 2 s and 3 s (frames 50 and 75): the mean of the two.
    const auto got = reader.get(ms(2500), false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp.count(), 2000);
    ASSERT_TRUE(got->alphas && got->alphas->size() == 2);
    // The mean of frames 50 and 75 is 62.5, hence the fractional frame in both expected values.
    EXPECT_NEAR((*got->alphas)[0].x, 1.0 + 62.5 / 1000.0, 1e-5);
    EXPECT_NEAR((*got->betas)[1].y, 62.5 / 200.0, 1e-5);
}

} // namespace
