/*
 * Checks that subdata yields a view into the same bytes or throws when the range leaves them, and
 * that copy_to_memory_block makes a copy with an optional prefix in front.
 */
#include "utils/raw_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(RawData, SubdataStaysInsideTheViewedBytes) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    const const_raw_data_t view{bytes.data(), bytes.size()};
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct case_t {
        std::size_t offset;
        std::optional<std::size_t> length;
        // The first byte and the size of the result, or nothing when it must fail.
        std::optional<std::size_t> size;
    };
    // An offset equal to the size is valid and gives an empty view; one past it fails even for
    // length 0. 1 + huge wraps to 0, so a check on that sum would let the last case through.
    const std::vector<case_t> cases{
        {0, {}, 5}, {2, {}, 3}, {5, {}, 0}, {6, {}, {}}, {1, 3, 3},
        {2, 3, 3},  {5, 0, 0},  {3, 3, {}}, {6, 0, {}},  {1, huge, {}}, // offset + length would wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + (c.length ? "+" + std::to_string(*c.length) : ""));
        const auto call = [&] {
            return c.length ? view.subdata(c.offset, *c.length) : view.subdata(c.offset);
        };
        if (!c.size) {
            try {
                call();
                // Records the failure without leaving the loop, so the other cases still run.
                ADD_FAILURE() << "no error";
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "invalid subdata");
            }
            continue;
        }
        const auto sub = call();
        EXPECT_EQ(sub.data, bytes.data() + c.offset);
        EXPECT_EQ(sub.size, *c.size);
    }
}

TEST(RawData, CopyToMemoryBlockPutsThePrefixFirst) {
    std::vector<std::uint8_t> bytes{0x65, 0x88};
    const memory_block_t start_code{0, 0, 0, 1};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((const_raw_data_t{bytes.data(), bytes.size()}.copy_to_memory_block(start_code)),
              (memory_block_t{0, 0, 0, 1, 0x65, 0x88}));
    const raw_data_t mutable_view{bytes.data(), bytes.size()};
    EXPECT_EQ(mutable_view.subdata(1).copy_to_memory_block(), (memory_block_t{0x88}));
    // A default view has no bytes, which leaves the prefix alone.
    EXPECT_EQ(const_raw_data_t{}.copy_to_memory_block(start_code), start_code);
    const const_raw_data_t as_const = mutable_view;
    EXPECT_EQ(as_const.size, 2u);
}

} // namespace
} // namespace korvane
