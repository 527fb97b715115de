/*
 * Puts threads on one device at the same time, first submitting work and then looking up entry
 * points. Results go into a slot for each thread and are checked only after all threads have
 * joined, so the checks themselves need no lock.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/sync.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

using vulkan_test::device_test;

// Every role of the software driver shares one queue reference: threads with their own pools
// submit on it at once, each waiting on its own fence outside the lock.
TEST_F(device_test, ThreadsSubmitOnOneQueueReference) {
    auto& queue = device().graphics_queue();
    // The same object, so the choice between the two queues below still leads every thread to one
    // lock.
    ASSERT_EQ(&queue, &device().transfer_queue());
    constexpr int threads = 4;
    constexpr int rounds = 20;
    // Filled completely before the first thread starts, because growing the vector later would
    // move buffers in use.
    std::vector<my_vulkan::buffer_t> buffers;
    for (int t = 0; t < threads; ++t)
        buffers.emplace_back(device(), 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // One pool for each thread, since Vulkan does not allow a pool to be used from several
            // threads without outside locking.
            my_vulkan::command_pool_t pool(device().get(), t % 2 ? device().transfer_queue() : queue);
            for (int round = 0; round < rounds; ++round) {
                auto once = pool.begin_oneshot();
                vkCmdFillBuffer(once.commands().get(), buffers[t].get(), 0, VK_WHOLE_SIZE,
                                static_cast<uint32_t>(t * 1000 + round));
                once.execute_and_wait();
            }
        });
    for (auto& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        auto mapping = buffers[t].memory().map();
        // The last round's value remains: thread 2 leaves 2 * 1000 + 19 = 2019. With fewer than
        // 1000 rounds no two threads share a value, so a fill in the wrong buffer would show.
        EXPECT_EQ(*static_cast<const uint32_t*>(mapping.data()),
                  static_cast<uint32_t>(t * 1000 + rounds - 1));
    }
}

TEST_F(device_test, ConcurrentFirstLookupsOfAnEntryPoint) {
    const char* names[] = {"vkCmdDraw", "vkCmdCopyBuffer", "vkCmdFillBuffer", "vkQueueSubmit"};
    constexpr int threads = 8;
    std::vector<std::vector<PFN_vkVoidFunction>> seen(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all eight threads have arrived, so that their first lookups overlap as
            // closely as possible.
            while (ready.load() < threads) {
            }
            for (const char* name : names)
                seen[t].push_back(device().get_proc_record_if_needed(name));
        });
    for (auto& worker : workers)
        worker.join();
    // Each thread must have got the same addresses in the same order, whichever of them came
    // first.
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (const auto address : seen[0])
        EXPECT_NE(address, nullptr);
}

} // namespace
