/*
 * Records small fill and copy commands, submits them and reads the result back through mapped
 * memory. A pool gives out command buffers, a scope keeps one in the recording state until it
 * ends, and a fence tells when the queue is done, after which the memory may be read. The tests
 * also pin down what scopes and pools hold after a move.
 */
#include "my_vulkan/commands.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "my_vulkan/memory.hpp"
#include "my_vulkan/sync.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

class commands_test : public vulkan_test::device_test {
protected:
    // Host-coherent memory lets the device's writes be read through a mapping without an explicit
    // invalidate, once a fence has been waited for.
    my_vulkan::buffer_t host_buffer(VkDeviceSize size) {
        return my_vulkan::buffer_t(
            device(), size, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }
    static std::vector<uint32_t> words_of(my_vulkan::buffer_t& buffer) {
        auto mapping = buffer.memory().map();
        // The size has to be a multiple of 4: the copy takes all bytes, while the vector holds
        // only whole words.
        std::vector<uint32_t> words(buffer.size() / 4);
        std::memcpy(words.data(), mapping.data(), buffer.size());
        return words;
    }
};

TEST_F(commands_test, OneTimeScopeFillsABufferBeforeReturning) {
    my_vulkan::command_pool_t pool(device().get(), device().transfer_queue());
    auto buffer = host_buffer(64);
    EXPECT_TRUE(buffer.memory_properties() & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    auto once = pool.begin_oneshot();
    vkCmdFillBuffer(once.commands().get(), buffer.get(), 0, VK_WHOLE_SIZE, 0xa5a5a5a5u);
    // Waits for the queue, so the buffer can be read right away: 64 bytes are 16 words.
    once.execute_and_wait();
    EXPECT_EQ(words_of(buffer), std::vector<uint32_t>(16, 0xa5a5a5a5u));
}

TEST_F(commands_test, ScopeEndsRecordingExactlyOnce) {
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    auto commands = pool.make_buffer();
    auto buffer = host_buffer(16);
    {
        auto scope = commands.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
        vkCmdFillBuffer(scope.get(), buffer.get(), 0, VK_WHOLE_SIZE, 7u);
        EXPECT_EQ(scope.end(), commands.get());
        // A second end gives a null handle and leaves the buffer alone, since ending a recording
        // twice is invalid in Vulkan.
        EXPECT_EQ(scope.end(), VK_NULL_HANDLE);
    }
    {
        // Dropped without end: recording is ended, so the buffer can be submitted.
        commands.reset();
        auto scope = commands.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
        vkCmdFillBuffer(scope.get(), buffer.get(), 0, VK_WHOLE_SIZE, 9u);
        // Both scopes are destroyed at the end of the block, but only the new one still holds the
        // buffer, so recording ends once. The 9s read back below show that this second recording
        // was the one submitted.
        auto moved = std::move(scope);
        EXPECT_EQ(scope.get(), VK_NULL_HANDLE);
    }
    my_vulkan::fence_t fence(device().get(), 0);
    device().graphics_queue().submit(commands.get(), fence.get());
    EXPECT_EQ(fence.wait(my_vulkan::no_timeout), VK_SUCCESS);
    EXPECT_EQ(words_of(buffer), std::vector<uint32_t>(4, 9u));
}

TEST_F(commands_test, SemaphoresOrderTwoSubmissions) {
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    auto first = pool.make_buffer();
    auto second = pool.make_buffer();
    auto source = host_buffer(16);
    auto target = host_buffer(16);
    {
        // The block closes the scope and so ends the recording, which must happen before the
        // submission.
        auto scope = first.begin(0);
        vkCmdFillBuffer(scope.get(), source.get(), 0, VK_WHOLE_SIZE, 3u);
    }
    {
        auto scope = second.begin(0);
        const VkBufferCopy region{0, 0, 16};
        vkCmdCopyBuffer(scope.get(), source.get(), target.get(), 1, &region);
    }
    my_vulkan::semaphore_t filled(device(), 0);
    my_vulkan::fence_t done(device().get(), 0);
    auto& queue = device().graphics_queue();
    const VkSemaphore signals[] = {filled.get()};
    // Without a fence: the second submission waits for this one, so its fence covers both.
    queue.submit(first.get(), {}, signals, VK_NULL_HANDLE);
    // The copy is held back at the transfer stage until the fill has signalled. Without this wait
    // it could read the source too early.
    const my_vulkan::queue_reference_t::wait_semaphore_info_t waits[] = {
        {filled.get(), VK_PIPELINE_STAGE_TRANSFER_BIT}};
    queue.submit(second.get(), waits, {}, done.get());
    EXPECT_EQ(done.wait(my_vulkan::no_timeout), VK_SUCCESS);
    EXPECT_EQ(words_of(target), std::vector<uint32_t>(4, 3u));
}

TEST_F(commands_test, FencesWaitAndResetAndPoolsMove) {
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    my_vulkan::fence_t signalled(device().get(), VK_FENCE_CREATE_SIGNALED_BIT);
    // A moved-from pool holds nothing and its destructor does nothing.
    auto moved = std::move(pool);
    EXPECT_EQ(pool.get(), VK_NULL_HANDLE);
    EXPECT_NE(moved.get(), VK_NULL_HANDLE);
    // A timeout of 0 only asks for the state, so an unsignalled fence answers VK_TIMEOUT at once.
    EXPECT_EQ(signalled.wait(0), VK_SUCCESS);
    my_vulkan::fence_t unsignalled(device().get(), 0);
    EXPECT_EQ(unsignalled.wait(0), VK_TIMEOUT);
    EXPECT_EQ(signalled.reset(), VK_SUCCESS);
    EXPECT_EQ(signalled.wait(0), VK_TIMEOUT);
}

} // namespace
