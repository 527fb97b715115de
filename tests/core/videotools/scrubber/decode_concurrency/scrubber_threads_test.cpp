// The scrubber's loader thread, the thread that plays through it, a thread asking for frame-time
// indices and one calling the provider, all at once.

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "../decode_fixtures.hpp"
#include "../segment_fixtures.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/playback/scrubber.hpp"

namespace {

using namespace korvane;
using namespace segment_test;
using scrubber_t = Scrubber<VkDescriptorImageInfo>;

// Plays six segments to the end on one thread while a second asks the same scrubber for indices
// near the playhead and a third queries and loads through the provider. The player publishes its
// segment in an atomic for the second thread, and its done flag ends both other loops. The plain
// counters and the end reason each have one writer and are read after the joins.
class scrubber_threads_test : public decode_test::device_test {};

TEST_F(scrubber_threads_test, PlayingWhileIndicesAreBuiltAndTheProviderIsCalled) {
    constexpr std::size_t count = 6;
    test::memory_segment_provider_t stream("threads");
    for (std::size_t i = 0; i < count; ++i)
        stream.add(segment_length, read_segment("h264_bf2", i % segment_count));
    scrubber_t scrubber(stream.provider(), {}, context());

    // The index requests stay within a segment of the one playing, so each run of the loader
    // also answers the other thread's request.
    std::atomic<std::size_t> playing{0};
    std::atomic<bool> done{false};
    std::size_t frames = 0;
    std::optional<seek_error_t> end;
    std::thread player([&] {
        // A result that tests true is treated as failure: done must still be set or the other
        // threads would loop forever, and the empty end then fails the final check.
        if (scrubber.prepare_segment_for_time(time_point_t(0))) {
            done = true;
            return;
        }
        while (true) {
            const auto outcome = scrubber.next();
            if (const auto* error = std::get_if<seek_error_t>(&outcome)) {
                end = *error;
                break;
            }
            ++frames;
            // Integer division turns a start time into a segment number, so a frame anywhere in
            // the second segment gives 1.
            playing = std::size_t(std::get<scrubber_t::frame_ptr>(outcome)->mapped_interval().start.count() /
                                  segment_length.count());
        }
        done = true;
    });
    std::size_t indices = 0;
    std::thread seeker([&] {
        while (!done) {
            const auto t = time_point_t(segment_length.count() * long(playing.load()) + 15 * 6000);
            if (scrubber.local_seek_info(t, 20))
                ++indices;
        }
    });
    std::size_t calls = 0;
    std::thread caller([&, provider = stream.provider()] {
        while (!done) {
            const auto index = provider.index_for_time(time_point_t(segment_length.count() * 2));
            if (index && provider.metadata(*index).is_available && provider.count() == count &&
                std::holds_alternative<schemas::segment_data_t>(provider.load(*index)))
                ++calls;
            stream.set_state(*index, test::memory_segment_provider_t::state_t::available);
        }
    });
    player.join();
    seeker.join();
    caller.join();
    EXPECT_EQ(end, seek_error_t::end_of_stream);
    // An exact count shows that no frame was lost or repeated under the contention, while the
    // other two counts depend on scheduling and need only be above zero.
    EXPECT_EQ(frames, count * frames_per_segment);
    EXPECT_GT(indices, 0u);
    EXPECT_GT(calls, 0u);
}

} // namespace
