/*
 * Exercises a shape store whose additions and erasures wait in a queue until a merge applies them
 * to the drawn shapes. A parameterized fixture runs each table entry against a fresh store, so no
 * state passes between cases. Entries queue work with push_one, push or erase, merge through
 * update or modify, then inspect the drawn side inside a callback, while last is also checked
 * before the merge. Two standalone tests cover the merge's trace output and the mapping between
 * shape names and enum values.
 */
#include "renderer/player_view_shapes.hpp"
#include "utils/trace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using korvane::locked_object_t;
using korvane::player_view_shapes_t;
using korvane::Shape;
using korvane::shapes_wrapper_t;
using arrow_t = locked_object_t<korvane::shapes::ArrowData>;
using circle_t = locked_object_t<korvane::shapes::CircleData>;
using blob_t = locked_object_t<korvane::shapes::BlobData>;
using sketch_t = locked_object_t<korvane::shapes::sketch_data_t>;

// The x value doubles as the arrow's identity: it ends up in from.x, which the tests read back to
// tell arrows apart. Small whole numbers are exact in float, so plain equality works.
arrow_t arrow(float x) {
    return arrow_t(korvane::coordinates::Field(x, 0.0f), korvane::coordinates::Field(x, 1.0f),
                   glm::vec4(1.0f));
}
sketch_t sketch() {
    return sketch_t(glm::vec4(1.0f), korvane::coordinates::coordinate_system_t::field);
}
blob_t blob() {
    return blob_t(blob_t::value_type::image_t(2, 2), glm::vec2(0.0f), glm::vec2(0.0f, 1.0f), glm::vec2(1.0f),
                  korvane::coordinates::Field(0.0f, 0.0f), korvane::coordinates::Viewport(0.0f, 0.0f, 0.0f),
                  false);
}

// The pointer must not be null. last can return nullptr, so call this only where an arrow is
// expected to be found.
float from_x(const arrow_t* a) {
    return a->read([](const auto& r) { return r.from.x; });
}

std::size_t drawn_arrows(shapes_wrapper_t& store) {
    return store.use([](const player_view_shapes_t& s) { return s.list<arrow_t>().size(); });
}

// The name becomes part of the generated test name, so it must be unique and hold only letters,
// digits and underscores.
struct store_case_t {
    const char* name;
    std::function<void(shapes_wrapper_t&)> run;
};

class ShapeStore : public testing::TestWithParam<store_case_t> {};

TEST_P(ShapeStore, Case) {
    shapes_wrapper_t store;
    GetParam().run(store);
}

const store_case_t store_cases[] = {
    {"push_one_batches_until_merge_then_into_newest_batch",
     [](shapes_wrapper_t& store) {
         const auto first = store.push_one(arrow(1), 0);
         const auto second = store.push_one(arrow(2), 0);
         // Both in one batch: the second follows the first in the same list.
         EXPECT_EQ(std::next(first), second);
         // A whole batch pushed between single shapes becomes the newest one, so arrow 4 must join
         // arrow 3 there rather than the earlier batch of 1 and 2. Stepping back from the fourth
         // iterator relies on this, since a list's first element has no predecessor.
         player_view_shapes_t batch;
         batch.push(arrow(3), 0);
         store.push(std::move(batch));
         const auto fourth = store.push_one(arrow(4), 0);
         EXPECT_EQ(from_x(store.last<arrow_t>()), 4.0f);
         EXPECT_EQ(std::prev(fourth)->value.read([](const auto& r) { return r.from.x; }), 3.0f);
         store.update();
         std::vector<float> xs;
         store.use([&](const player_view_shapes_t& s) {
             for (const auto& e : s.list<arrow_t>())
                 xs.push_back(e.value.read([](const auto& r) { return r.from.x; }));
         });
         EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 4}));
     }},
    {"visible_in_drawn_only_after_merge_but_last_at_once",
     [](shapes_wrapper_t& store) {
         const auto it = store.push_one(arrow(1), 0);
         EXPECT_EQ(store.last<arrow_t>(), &it->value);
         // No update call comes first: modify itself merges the queued arrow before running the
         // callback, hence the size of 1.
         store.modify([](player_view_shapes_t& s) { EXPECT_EQ(s.size(), 1u); });
         EXPECT_EQ(store.last<arrow_t>(), &it->value); // the node moved, not the shape
     }},
    {"last_skips_queued_erasure_even_with_older_arrows_drawn",
     [](shapes_wrapper_t& store) {
         store.push_one(arrow(1), 0);
         const auto newest = store.push_one(arrow(2), 0);
         store.update();
         store.erase(newest);
         // Arrow 1 is still drawn and not queued for erasure, yet last gives nullptr instead of
         // falling back to it.
         EXPECT_EQ(store.last<arrow_t>(), nullptr);
         EXPECT_EQ(store.last<circle_t>(), nullptr);
         const auto pending = store.push_one(arrow(3), 0);
         EXPECT_EQ(store.last<arrow_t>(), &pending->value);
         store.update();
         // The merge applies both queued changes: arrows 1 and 2, minus 2, plus 3, leaves two.
         EXPECT_EQ(drawn_arrows(store), 2u);
         EXPECT_EQ(from_x(store.last<arrow_t>()), 3.0f);
     }},
    {"added_then_erased_before_merge_is_gone",
     [](shapes_wrapper_t& store) {
         const auto it = store.push_one(arrow(1), 5);
         // The addition and its erasure meet in the same merge. Order 5 must leave no entry
         // behind, not even one with a zero count.
         store.erase(std::vector<player_view_shapes_t::generic_iterator>{it});
         store.modify([](player_view_shapes_t& s) {
             EXPECT_EQ(s.size(), 0u);
             EXPECT_TRUE(s.order_counts.empty());
         });
     }},
    {"order_counts_follow_adds_and_erasures",
     [](shapes_wrapper_t& store) {
         const auto a = store.push_one(arrow(1), 0);
         store.push_one(sketch(), 0);
         store.push_one(arrow(2), 0);
         const auto on_two = store.push_one(arrow(3), 2);
         store.erase(a);
         store.modify([](player_view_shapes_t& s) {
             // Counts span shape types: order 0 received two arrows and a sketch, then lost arrow
             // 1, leaving 2.
             EXPECT_EQ(s.order_counts, (std::map<std::int32_t, std::uint64_t>{{0, 2}, {2, 1}}));
         });
         store.erase(on_two);
         store.modify([](player_view_shapes_t& s) {
             // Erasing the last shape on order 2 removes its key from the map.
             EXPECT_EQ(s.order_counts, (std::map<std::int32_t, std::uint64_t>{{0, 2}}));
             // Order 0 holds a sketch but no arrow on order 2 is left, nor any circle on order 0.
             EXPECT_TRUE(s.get<arrow_t>(2).empty());
             EXPECT_TRUE(s.get<circle_t>(0).empty());
             EXPECT_EQ(boost::distance(s.get<arrow_t>(0)), 1);
         });
     }},
    {"drop_of_blob_empties_only_blobs_and_keeps_counts",
     [](shapes_wrapper_t& store) {
         store.push_one(blob(), 0);
         store.push_one(blob(), 1);
         store.push_one(arrow(1), 0);
         store.modify([](player_view_shapes_t& s) {
             s.drop(Shape::blob);
             EXPECT_TRUE(s.list<blob_t>().empty());
             EXPECT_EQ(s.list<arrow_t>().size(), 1u);
             // The counts still include the dropped blobs: order 0 stays at 2 with just the arrow
             // left, and order 1 stays at 1 with nothing on it.
             EXPECT_EQ(s.order_counts, (std::map<std::int32_t, std::uint64_t>{{0, 2}, {1, 1}}));
         });
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShapeStore, testing::ValuesIn(store_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShapeStoreTrace, EmptyMergeWritesNoCountTrace) {
    shapes_wrapper_t store;
    const trace2_flag_selector_t merge{"player_view_shapes", "update", 100, 0, 0xffffffffu};
    // The flag outlives this test's store, so it is switched off again before the expectations
    // run.
    trace2::set_flags(merge, true);
    testing::internal::CaptureStderr();
    store.update();
    const std::string quiet = testing::internal::GetCapturedStderr();
    // The first capture has to be collected before this one starts, as only one stderr capture can
    // be active at a time.
    testing::internal::CaptureStderr();
    store.push_one(arrow(1), 0);
    store.update();
    const std::string loud = testing::internal::GetCapturedStderr();
    trace2::set_flags(merge, false);
    EXPECT_EQ(quiet.find("in: "), std::string::npos);
    EXPECT_NE(loud.find("in: 1 out: 0 size: 0 -> 1"), std::string::npos) << loud;
}

TEST(ShapeNames, RoundTripInValueOrder) {
    EXPECT_EQ(korvane::shape_name(Shape::ballistic_arrow), "ballistic_arrow");
    EXPECT_EQ(korvane::shape_name(Shape::label), "label");
    // The index serves as both table position and enum value, so reordering shape_names or Shape
    // alone breaks this loop.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(korvane::shape_from_name(korvane::shape_names[i]), static_cast<Shape>(i));
    EXPECT_EQ(korvane::shape_from_name("square"), std::nullopt);
}

} // namespace
