/*
 * Checks how Vulkan result codes turn into exceptions, names and acquisition outcomes.
 * vk_require() throws for positive status codes as well as for errors, while acquisition_outcome()
 * returns the codes a swap chain has to expect as values and throws for a lost surface. Messages
 * are compared whole, with context, name, number and the newline at the end.
 */
#include "my_vulkan/results.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// Returns a marker text when nothing is thrown, so a missing exception shows up as a plain
// mismatch in the comparison. Exceptions of other types are not caught and fail the test.
std::string failure_text(VkResult result, const char* context) {
    try {
        my_vulkan::vk_require(result, context);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no throw)";
}

TEST(VkRequire, ThrowsContextNameAndCodeForEveryResultButSuccess) {
    EXPECT_NO_THROW(my_vulkan::vk_require(VK_SUCCESS, "anything"));
    // The row with -13 has no listed name, so the message falls back to a general text but still
    // carries the number.
    const struct {
        VkResult result;
        const char* expected;
    } cases[] = {
        {VK_SUBOPTIMAL_KHR, "presenting: VK_SUBOPTIMAL_KHR (1000001003)\n"},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "presenting: VK_ERROR_OUT_OF_DEVICE_MEMORY (-2)\n"},
        {VK_NOT_READY, "presenting: VK_NOT_READY (1)\n"},
        {static_cast<VkResult>(-13), "presenting: Unhandled VkResult (-13)\n"},
        {VK_ERROR_NOT_PERMITTED_EXT, "presenting: VK_ERROR_NOT_PERMITTED_EXT (-1000174001)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_text(c.result, "presenting"), c.expected);
}

TEST(VkRequire, NamesTheListedCodes) {
    // Success has no entry of its own; vk_require() does not throw for it, so it needs no name
    // there.
    EXPECT_STREQ(my_vulkan::string_VkResult(VK_SUCCESS), "Unhandled VkResult");
    EXPECT_STREQ(my_vulkan::string_VkResult(VK_INCOMPLETE), "VK_INCOMPLETE");
    EXPECT_STREQ(my_vulkan::string_VkResult(VK_ERROR_OUT_OF_DATE_KHR), "VK_ERROR_OUT_OF_DATE_KHR");
    EXPECT_STREQ(my_vulkan::string_VkResult(VK_ERROR_OUT_OF_POOL_MEMORY), "VK_ERROR_OUT_OF_POOL_MEMORY");
    EXPECT_STREQ(my_vulkan::string_VkResult(VK_ERROR_FRAGMENTED_POOL), "VK_ERROR_FRAGMENTED_POOL");
    EXPECT_STREQ(my_vulkan::string_VkResult(static_cast<VkResult>(6)), "Unhandled VkResult");
}

TEST(AcquisitionFailure, NamesAndResultMapping) {
    using my_vulkan::acquisition_failure_t;
    EXPECT_STREQ(my_vulkan::to_string(acquisition_failure_t::not_ready), "not_ready");
    EXPECT_STREQ(my_vulkan::to_string(acquisition_failure_t::timeout), "timeout");
    EXPECT_STREQ(my_vulkan::to_string(acquisition_failure_t::out_of_date), "out_of_date");
    EXPECT_STREQ(my_vulkan::to_string(acquisition_failure_t::suboptimal), "suboptimal");
    // A value outside the named ones gives a placeholder text instead of an error.
    EXPECT_STREQ(my_vulkan::to_string(static_cast<acquisition_failure_t>(7)), "??");

    // An empty outcome means success with nothing to report. Suboptimal is reported although
    // Vulkan counts it as a success code.
    const struct {
        VkResult result;
        std::optional<acquisition_failure_t> outcome;
    } cases[] = {
        {VK_SUCCESS, std::nullopt},
        {VK_NOT_READY, acquisition_failure_t::not_ready},
        {VK_TIMEOUT, acquisition_failure_t::timeout},
        {VK_ERROR_OUT_OF_DATE_KHR, acquisition_failure_t::out_of_date},
        {VK_SUBOPTIMAL_KHR, acquisition_failure_t::suboptimal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(my_vulkan::acquisition_outcome(c.result, "queueing image for presentation"), c.outcome)
            << c.result;
    try {
        my_vulkan::acquisition_outcome(VK_ERROR_SURFACE_LOST_KHR, "queueing image for presentation");
        // Reached when the call above does not throw; the macro records the failure and leaves the
        // test.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "queueing image for presentation: VK_ERROR_SURFACE_LOST_KHR (-1000000000)\n");
    }
}

} // namespace
