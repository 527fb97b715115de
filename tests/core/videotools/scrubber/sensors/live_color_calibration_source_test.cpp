#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/live_color_calibration_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fake_relay.hpp"

namespace {

using korvane::live_color_calibration_source_t;
using calibration_t = korvane::schemas::color_calibration_t;
using namespace std::chrono_literals;

const korvane::schemas::uuid_t calibration_session("5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01");
const korvane::schemas::uuid_t view("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e11");

using korvane::test::ms;

calibration_t calibration(long long milliseconds, std::optional<std::vector<glm::vec3>> alphas = std::nullopt,
                          std::optional<std::vector<glm::vec3>> betas = std::nullopt) {
    calibration_t c;
    c.timestamp = fixed_point_t<1000u, long long>(milliseconds);
    c.alphas = std::move(alphas);
    c.betas = std::move(betas);
    c.algorithm = "algorithm " + std::to_string(milliseconds);
    return c;
}

struct LiveColorCalibrationSource : testing::Test {
    boost::asio::io_context io;
    korvane::test::fake_relay_t<calibration_t> relay;
    korvane::test::fake_clock_t clock;
    std::shared_ptr<live_color_calibration_source_t> source = make(3600);

    std::shared_ptr<live_color_calibration_source_t> make(std::size_t max_frames) {
        live_color_calibration_source_t::config_t config;
        config.receiver_factory = relay.factory();
        config.clock = clock.clock();
        config.max_frames = max_frames;
        return live_color_calibration_source_t::create(
            io, calibration_session, view,
            korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http,
                                     "tracking_data_relay", "9"),
            config);
    }
    void queue(std::vector<long long> times) {
        for (long long t : times)
            source->consume_frame(calibration(t, std::vector<glm::vec3>{glm::vec3(float(t))}));
    }
};

TEST_F(LiveColorCalibrationSource, SelectionTakesTheFirstAtOrAfterTheTime) {
    EXPECT_EQ(source->stream_name(), static_cast<std::string>(view) + "_color_calibration");
    EXPECT_FALSE(source->get(ms(0)));
    EXPECT_EQ(relay.starts(), 1u);

    queue({1000, 2000, 3000});
    auto picked = source->get(ms(2000));
    ASSERT_TRUE(picked);
    // The first candidate is taken whole, without smoothing.
    EXPECT_EQ(picked->timestamp.count(), 2000);
    EXPECT_EQ(picked->algorithm, "algorithm 2000");
    EXPECT_EQ(picked->alphas, std::vector<glm::vec3>{glm::vec3(2000.0f)});
    EXPECT_EQ(source->queued(), 2u);

    auto other = make(3600);
    source = other;
    queue({1000, 2000, 3000});
    picked = source->get(ms(4000));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->timestamp.count(), 3000);
    EXPECT_EQ(source->queued(), 0u);
}

TEST(LiveColorCalibrationWeight, HalvesTheDistanceEveryHalfSecond) {
    const std::vector<std::pair<float, float>> table{{1500.0f / 90000.0f, 0.0228f},
                                                     {3000.0f / 90000.0f, 0.0452f},
                                                     {0.1f, 0.1294f},
                                                     {0.25f, 0.2929f},
                                                     {0.5f, 0.5f},
                                                     {1.0f, 0.75f},
                                                     {2.0f, 0.9375f},
                                                     {0.0f, 0.0f}};
    for (auto [d, w] : table)
        EXPECT_NEAR(live_color_calibration_source_t::weight(d), w, 1e-4f) << d;
}

TEST_F(LiveColorCalibrationSource, SmoothingCountsFromTheLatestCall) {
    source->consume_frame(
        calibration(0, std::vector<glm::vec3>{glm::vec3(0.0f)}, std::vector<glm::vec3>{glm::vec3(10.0f)}));
    ASSERT_TRUE(source->get(ms(1)));
    EXPECT_EQ(source->queued(), 0u);

    // The same time again: no time has passed, nothing moves.
    source->consume_frame(
        calibration(1500, std::vector<glm::vec3>{glm::vec3(1.0f)}, std::vector<glm::vec3>{glm::vec3(20.0f)}));
    auto held = source->get(ms(1));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->alphas->at(0).x, 0.0f);

    // A time going backwards moves nothing either, but is the time of the next blend.
    held = source->get(ms(0));
    EXPECT_EQ(held->alphas->at(0).x, 0.0f);

    // Half a second: halfway; the timestamp and other members stay the first candidate's.
    held = source->get(ms(500));
    ASSERT_TRUE(held);
    EXPECT_NEAR(held->alphas->at(0).x, 0.5f, 1e-5f);
    EXPECT_NEAR(held->betas->at(0).y, 15.0f, 1e-4f);
    EXPECT_EQ(held->timestamp.count(), 0);
    EXPECT_EQ(held->algorithm, "algorithm 0");
    held = source->get(ms(1000));
    EXPECT_NEAR(held->alphas->at(0).x, 0.75f, 1e-5f);
    held = source->get(ms(1500));
    EXPECT_NEAR(held->alphas->at(0).x, 0.875f, 1e-5f);
    EXPECT_EQ(source->queued(), 1u);
    held = source->get(ms(2000));
    EXPECT_NEAR(held->alphas->at(0).x, 0.9375f, 1e-5f);
    EXPECT_EQ(source->queued(), 0u);

    // A call without frames changes nothing but its time; the next blend counts from it.
    held = source->get(ms(12000));
    EXPECT_NEAR(held->alphas->at(0).x, 0.9375f, 1e-5f);
    source->consume_frame(calibration(12500, std::vector<glm::vec3>{glm::vec3(1.9375f)}));
    held = source->get(ms(12500));
    EXPECT_NEAR(held->alphas->at(0).x, 1.4375f, 1e-5f);
    // The candidate had no betas: the held ones stay.
    EXPECT_NEAR(held->betas->at(0).y, 19.375f, 1e-4f);
}

TEST_F(LiveColorCalibrationSource, OnlyCommonPrefixesBlend) {
    source->consume_frame(calibration(1000, std::vector<glm::vec3>{glm::vec3(0.0f)}));
    ASSERT_TRUE(source->get(ms(1000)));
    source->consume_frame(calibration(2000, std::vector<glm::vec3>{glm::vec3(2.0f), glm::vec3(4.0f)},
                                      std::vector<glm::vec3>{glm::vec3(8.0f)}));
    auto held = source->get(ms(1500));
    ASSERT_TRUE(held);
    ASSERT_EQ(held->alphas->size(), 1u);
    EXPECT_NEAR(held->alphas->at(0).z, 1.0f, 1e-5f);
    // A held calibration without betas never gains them.
    EXPECT_FALSE(held->betas);
}

// A caller that keeps the calibration gets a copy only when it moved; versions are new across
// sources.
TEST_F(LiveColorCalibrationSource, VersionedGetCopiesOnlyChanges) {
    std::optional<calibration_t> held;
    EXPECT_EQ(source->get(ms(0), held, 0), 0u);
    EXPECT_FALSE(held);

    source->consume_frame(calibration(1000, std::vector<glm::vec3>{glm::vec3(0.0f)}));
    const auto first = source->get(ms(1000), held, 0);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->timestamp.count(), 1000);

    // Unchanged: what the caller holds is not touched.
    held->algorithm = "mine";
    EXPECT_EQ(source->get(ms(1500), held, first), first);
    EXPECT_EQ(held->algorithm, "mine");

    // Easing toward a later one moves it on every call with time passing, not without.
    source->consume_frame(calibration(3000, std::vector<glm::vec3>{glm::vec3(2.0f)}));
    const auto eased = source->get(ms(2000), held, first);
    EXPECT_NE(eased, first);
    EXPECT_NEAR(held->alphas->at(0).x, 1.0f, 1e-5f);
    EXPECT_EQ(source->get(ms(2000), held, eased), eased);
    // A caller that knows another version gets the held calibration whole.
    std::optional<calibration_t> fresh;
    EXPECT_EQ(source->get(ms(2000), fresh, first), eased);
    ASSERT_TRUE(fresh);
    EXPECT_NEAR(fresh->alphas->at(0).x, 1.0f, 1e-5f);

    // Once the queue is spent nothing moves, however long the calls go on; nor does a calibration
    // whose common prefix is where the held one is.
    const auto spent = source->get(ms(3500), held, eased);
    EXPECT_NE(spent, eased);
    EXPECT_EQ(source->queued(), 0u);
    EXPECT_EQ(source->get(ms(9000), held, spent), spent);
    source->consume_frame(calibration(9500, std::vector<glm::vec3>{held->alphas->at(0), glm::vec3(5.0f)}));
    EXPECT_EQ(source->get(ms(9500), held, spent), spent);

    // Another source's versions never repeat this one's: its none clears what the caller holds.
    source = make(3600);
    EXPECT_EQ(source->get(ms(9000), held, spent), 0u);
    EXPECT_FALSE(held);
    source->consume_frame(calibration(9000, std::vector<glm::vec3>{glm::vec3(0.0f)}));
    const auto other = source->get(ms(9000), held, 0);
    EXPECT_GT(other, spent);
    ASSERT_TRUE(held);
}

TEST_F(LiveColorCalibrationSource, QueueIsBounded) {
    source = make(3);
    queue({1000, 2000, 3000, 4000, 5000});
    EXPECT_EQ(source->queued(), 3u);
    EXPECT_EQ(source->get(ms(0))->timestamp.count(), 3000);
}

TEST_F(LiveColorCalibrationSource, ReconnectsNoSoonerThanTenSecondsAfterTheLastStart) {
    testing::internal::CaptureStderr();
    source->get(ms(0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("connecting to sensor source at "), std::string::npos) << log;
    EXPECT_NE(log.find("session " + static_cast<std::string>(calibration_session) + " stream " +
                       source->stream_name()),
              std::string::npos)
        << log;
    ASSERT_EQ(relay.starts(), 1u);

    clock.advance(4s);
    testing::internal::CaptureStderr();
    relay.fail("connect: refused");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("sensor receiver failed: connect: refused"), std::string::npos) << log;

    // Frames received before the failure still answer.
    relay.send(calibration(1000));
    EXPECT_TRUE(source->get(ms(1000)));
    clock.advance(5999999us);
    source->get(ms(1000));
    EXPECT_EQ(relay.starts(), 1u);
    clock.advance(1us);
    source->get(ms(1000));
    EXPECT_EQ(relay.starts(), 2u);
    // Receiving again: no further starts, however late.
    clock.advance(60s);
    source->get(ms(1000));
    EXPECT_EQ(relay.starts(), 2u);
}

} // namespace
