#include "renderer/shapes/curve_data.hpp"
#include "utils/locked_object.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using korvane::time_point_t;
using korvane::shapes::CurveData;
using korvane::shapes::sketch_data_t;

// An editor adds and undoes points under the curve's exclusive lock while one reader copies the
// statistics and labels under the curve's shared lock and another, like the render thread, copies
// the drawn line under the sketch's own shared lock.
TEST(CurveConcurrency, EditorAndReaders) {
    korvane::locked_object_t<CurveData> curve(glm::vec4(1, 0, 0, 1),
                                              korvane::coordinates::coordinate_system_t::field);
    const korvane::locked_object_t<sketch_data_t>& sketch = curve.read(
        [](const CurveData& c) -> const korvane::locked_object_t<sketch_data_t>& { return c.sketch(); });
    std::atomic<bool> editing{true};

    std::thread editor([&] {
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 6; ++i)
                curve([&](CurveData& c) {
                    c.add_point({float(i), float(i % 2)}, time_point_t((round * 6 + i) * 9000));
                });
            for (int i = 0; i < 4; ++i)
                curve([](CurveData& c) { c.undo_last_point(); });
        }
        editing = false;
    });
    std::thread statistics([&] {
        while (editing) {
            curve.read([](const CurveData& c) {
                const std::vector<CurveData::point_stats_t> stats = c.get_point_stats();
                const std::vector<korvane::shapes::Label> labels = c.labels();
                EXPECT_EQ(stats.size(), labels.size());
                EXPECT_EQ(stats.size(), c.points().size());
            });
        }
    });
    std::thread render([&] {
        while (editing) {
            const sketch_data_t copy = sketch.copy();
            EXPECT_EQ(copy.line.vertices().size() % 2, 0u);
            for (const auto& v : copy.line.vertices())
                EXPECT_TRUE(std::isfinite(v.offset.x));
        }
    });
    editor.join();
    statistics.join();
    render.join();
    curve.read([](const CurveData& c) { EXPECT_EQ(c.points().size(), 10u * 2); });
}
