/*
 * Runs three threads against one store at once: one pushes arrows, sets their width and erases
 * some, one walks the arrows under `use`, and one keeps asking for the last arrow. The writer sets
 * `done` after its last round, which ends the other two loops. The store is counted once all three
 * are joined.
 */
#include "renderer/player_view_shapes.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using korvane::locked_object_t;
using korvane::player_view_shapes_t;
using arrow_t = locked_object_t<korvane::shapes::ArrowData>;

TEST(ShapeStoreConcurrency, WriterDrawerAndLastMeetWithoutRace) {
    korvane::shapes_wrapper_t store;
    constexpr int rounds = 400;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (int i = 0; i < rounds; ++i) {
            const auto it = store.push_one(arrow_t(korvane::coordinates::Field(0.0f, 0.0f),
                                                   korvane::coordinates::Field(1.0f, 1.0f), glm::vec4(1.0f)),
                                           i % 3);
            it->value([i](auto& a) { a.width = static_cast<float>(i); });
            // Odd rounds take their arrow out again: of rounds 0 to 399 the 200 even ones leave
            // theirs behind.
            if (i % 2 == 1)
                store.erase(it);
        }
        done = true;
    });
    std::thread drawer([&] {
        while (!done) {
            store.use([](const player_view_shapes_t& s) {
                float sum = 0;
                for (const auto& [order, count] : s.order_counts)
                    for (const auto& e : s.get<arrow_t>(order))
                        sum += e.value.read([](const auto& a) { return a.width; });
                EXPECT_GE(sum, 0.0f);
            });
        }
    });
    std::thread asker([&] {
        while (!done)
            (void)store.last<arrow_t>();
    });
    writer.join();
    drawer.join();
    asker.join();

    store.use([](const player_view_shapes_t& s) {
        EXPECT_EQ(s.size(), rounds / 2u);
        std::uint64_t counted = 0;
        // The counts per order must add up to the size, so an erase has to lower its order's count
        // too.
        for (const auto& [order, count] : s.order_counts)
            counted += count;
        EXPECT_EQ(counted, rounds / 2u);
    });
}

} // namespace
