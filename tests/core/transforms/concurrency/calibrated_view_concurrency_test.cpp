#include "core/transforms/support.hpp"
#include "transforms/calibrated_view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;

// Readers copy the transform under the shared lock while a writer moves it with set_ptz under
// the exclusive one: every copy holds one whole PTZ setting, never parts of two.
TEST(CalibratedViewConcurrency, CopiesSeeWholeSettings) {
    PlayerViewTransform transform = korvane::test::hd_cameras(2);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    korvane::calibrated_view_t view(transform);

    // Setting k: pan k/1000, tilt -k/1000, zoom 1 + k/1000, all relative to the reference.
    const auto setting = [](int k) {
        return glm::vec3(0.001f * float(k), -0.001f * float(k), 1 + 0.001f * float(k));
    };
    constexpr int settings = 100;
    view.transform()([&](PlayerViewTransform& t) { view.set_ptz(t, setting(0), false); });
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::atomic<int> copies = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const PlayerViewTransform copy = view.transform().copy();
                const glm::vec3 ptz = view.ptz(copy);
                // Pan and zoom of one setting agree; tilt mirrors pan.
                if (std::abs(ptz.z - 1 - ptz.x) > 1e-4f || std::abs(ptz.x + ptz.y) > 1e-4f)
                    ++torn;
                ++copies;
                // Leaves the writer a chance at the lock.
                std::this_thread::yield();
            }
        });
    std::thread writer([&] {
        // On a busy machine the writes could all be done before a reader ran once.
        while (copies.load() == 0)
            std::this_thread::yield();
        for (int k = 0; k < settings; ++k)
            view.transform()([&](PlayerViewTransform& t) { view.set_ptz(t, setting(k), false); });
        done = true;
    });
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(copies.load(), 0);
    const glm::vec3 last = view.ptz(view.transform().copy());
    korvane::test::expect_near<3>(last, setting(settings - 1), 1e-4f, "last setting");
}
