#include "utils/bandwidth_averager.hpp"
#include "utils/emwa.hpp"

#include <glm/vec2.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using korvane::emwa;

TEST(Emwa, ConsumeDecaysOldSamplesByTimeStep) {
    struct case_t {
        emwa<float> start;
        float sample, weight, dt;
        float expected;
    };
    const float h = std::exp(-0.2f);
    std::vector<case_t> cases{
        // A stream's relative speed: starts at 2.0, a 2 s segment in 0.5 s feeds 4.0.
        {{10.f, 5.f, 5.f, 0.f}, 4.f, 1.f, 1.f, (4.f + 10.f * h) / (1.f + 5.f * h)},
        {{10.f, 5.f, 5.f, 0.f}, 0.f, 1.f, 1.f, (10.f * h) / (1.f + 5.f * h)},
        // tau <= 0 keeps only the latest sample.
        {{10.f, 5.f, 0.f, 0.f}, 7.f, 3.f, 1.f, 7.f},
        {{10.f, 5.f, -1.f, 0.f}, 7.f, 3.f, 1.f, 7.f},
        // No weight at all reads as 0.
        {{0.f, 0.f, 5.f, 0.f}, 3.f, 0.f, 1.f, 0.f},
    };
    for (auto c : cases) {
        float got = c.start.consume(c.sample, c.weight, c.dt);
        EXPECT_NEAR(got, c.expected, 1e-5f) << c.sample << " tau " << c.start._tau;
        EXPECT_FLOAT_EQ(c.start.value(), got);
    }
    emwa<float> speed{10.f, 5.f, 5.f, 0.f};
    EXPECT_FLOAT_EQ(speed.value(), 2.f);
    EXPECT_NEAR(speed.consume(4.f, 1.f, 1.f), 2.393f, 1e-3f);
    EXPECT_FLOAT_EQ(speed._counter, 1.f);
    emwa<float> failing{10.f, 5.f, 5.f, 0.f};
    EXPECT_NEAR(failing.consume(0.f, 1.f, 1.f), 1.607f, 1e-3f);
}

TEST(Emwa, AveragesVectorsWithScalarWeights) {
    emwa<glm::vec2> velocity{glm::vec2(0.0f), 0.0f, 0.05f, 0.0f};
    EXPECT_EQ(velocity.value(), glm::vec2(0.0f)) << "no weight yet";
    velocity.consume({2.0f, -4.0f}, 1.0f, 0.01f);
    EXPECT_EQ(velocity.value(), glm::vec2(2.0f, -4.0f));
    // A zero sample after 0.1 s: the old weight counts e^-2.
    const float k = std::exp(-2.0f);
    const glm::vec2 got = velocity.consume(glm::vec2(0.0f), 1.0f, 0.1f);
    EXPECT_NEAR(got.x, 2.0f * k / (k + 1), 1e-6f);
    EXPECT_NEAR(got.y, -4.0f * k / (k + 1), 1e-6f);
    EXPECT_FLOAT_EQ(velocity._counter, 0.11f);
    emwa<glm::vec2> latest{glm::vec2(5.0f), 3.0f, 0.0f, 0.0f};
    EXPECT_EQ(latest.consume({1.0f, 2.0f}, 7.0f, 1.0f), glm::vec2(1.0f, 2.0f));
    EXPECT_EQ(latest._Z, 1.0f);
}

TEST(BandwidthAverager, RateIsDecayedBytesOverTau) {
    std::chrono::microseconds now{1'000'000};
    korvane::bandwidth_averager_t averager(5.0, [&] { return now; });
    EXPECT_EQ(averager.current(), 0.0);

    EXPECT_DOUBLE_EQ(averager.add(1000), 200.0);
    // Equal clock readings count as 1 ms.
    EXPECT_NEAR(averager.current(), 200.0 * std::exp(-0.001 / 5.0), 1e-9);
    now += std::chrono::seconds(5);
    EXPECT_NEAR(averager.current(), 200.0 * std::exp(-1.0), 1e-9);
    EXPECT_NEAR(averager.add(500), (1000.0 * std::exp(-1.0) + 500.0) / 5.0, 1e-9);
    // A clock reading before the last addition decays like 1 ms, never grows the sum.
    now -= std::chrono::seconds(3);
    EXPECT_LT(averager.current(), (1000.0 * std::exp(-1.0) + 500.0) / 5.0);
}

} // namespace
