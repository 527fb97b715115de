/*
 * Checks the scrubber, and the backend beneath it, on encoded segments. A test prepares a time,
 * which selects the segment, and then takes frames with next() until the frame of interest or an
 * error code. Wrapped providers make segments missing, broken or slow to load, and record which
 * were loaded and when. The numbers in the tables assume segments of 180000 ticks holding 30
 * frames of 6000 ticks, so segment i starts at i * 180000 unless a test lists another length or
 * offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../decode_fixtures.hpp"
#include "../segment_fixtures.hpp"
#include "schemas/m3u8_reader.hpp"
#include "schemas/segment_playlist.hpp"
#include "schemas/segment_provider.hpp"
#include "support/eventually.hpp"
#include "support/memory_segment_provider.hpp"
#include "support/time_points.hpp"
#include "videotools/scrubber/playback/core_video_scrubber_impl.hpp"
#include "videotools/scrubber/playback/scrubber.hpp"
#include "videotools/scrubber/playback/seek_info.hpp"

namespace {

using namespace korvane;
using namespace segment_test;
using memory_provider_t = korvane::test::memory_segment_provider_t;
using scrubber_t = Scrubber<VkDescriptorImageInfo>;
using backend_t = core_video_scrubber_impl_t<VkDescriptorImageInfo>;
using state_t = memory_provider_t::state_t;

using korvane::test::eventually;
using korvane::test::ticks;

// ---- the frame-time index ----

TEST(SeekInfo, LocateAndCovers) {
    seek_info_t info;
    EXPECT_FALSE(info.locate(ticks(0))) << "empty";
    // The offsets 0 and 10 are placed at 100 and then at 120, as two neighbouring segments would
    // be.
    info.add_frames({ticks(0), ticks(10)}, ticks(100));
    info.add_frames({ticks(0), ticks(10)}, ticks(120));
    EXPECT_EQ(info.frame_times, (std::vector<time_point_t>{ticks(100), ticks(110), ticks(120), ticks(130)}));

    // A time belongs to the last frame that starts at or before it: 129 lies between 120 and 130
    // and gives index 2. The last entry has no successor to tell where it ends, so 130 itself is
    // not located.
    const struct {
        long long t;
        std::optional<std::size_t> located;
    } locations[] = {{99, std::nullopt}, {100, 0}, {109, 0}, {110, 1}, {129, 2}, {130, std::nullopt}};
    for (const auto& c : locations)
        EXPECT_EQ(info.locate(ticks(c.t)), c.located) << c.t;

    // The rows agree with one rule: for a time located at index i of the 4 entries, i > before and
    // i + after < 4. Time 120 has i = 2, so (1, 1) passes, while (1, 2) fails at 2 + 2 = 4. The
    // first entry is never covered, even with nothing asked for on either side.
    const struct {
        long long t;
        std::size_t before, after;
        bool covered;
    } covers[] = {
        {100, 0, 0, false}, {109, 0, 0, false}, {110, 0, 0, true},  {129, 0, 0, true},
        {130, 0, 0, false}, {120, 1, 1, true},  {110, 1, 0, false}, {120, 1, 2, false},
    };
    for (const auto& c : covers)
        EXPECT_EQ(info.covers(ticks(c.t), c.before, c.after), c.covered)
            << c.t << " before " << c.before << " after " << c.after;
}

// ---- the scrubber over real segments ----

class scrubber_test : public decode_test::device_test {
protected:
    // The stream's three segments, each listed with the given length.
    static memory_provider_t stream_of(const std::string& stream, std::vector<time_point_t> lengths = {},
                                       time_point_t offset = time_point_t(0)) {
        memory_provider_t provider(stream, offset);
        // Segments beyond the given lengths fall back to the real length. Only the listed length
        // changes, not the bytes, so a wrong length leaves a hole or an overlap before the
        // following segment.
        for (std::size_t i = 0; i < segment_count; ++i)
            provider.add(i < lengths.size() ? lengths[i] : segment_length, read_segment(stream, i));
        return provider;
    }

    std::unique_ptr<scrubber_t> make(segment_provider_t provider, decoder_config_t config = {}) {
        return std::make_unique<scrubber_t>(std::move(provider), config, context());
    }

    // For outcomes that should be frames: an error is reported as a test failure and gives null,
    // so the caller can stop without reading the wrong alternative.
    static scrubber_t::frame_ptr frame_of(const scrubber_t::next_outcome_t& outcome) {
        if (const auto* error = std::get_if<seek_error_t>(&outcome)) {
            ADD_FAILURE() << "error " << enum_name(*error);
            return nullptr;
        }
        return std::get<scrubber_t::frame_ptr>(outcome);
    }

    // For outcomes where an error may be expected; unlike frame_of it does not fail the test.
    static std::optional<seek_error_t> error_of(const scrubber_t::next_outcome_t& outcome) {
        if (const auto* error = std::get_if<seek_error_t>(&outcome))
            return *error;
        return std::nullopt;
    }

    // Takes n frames; false at the first error.
    static bool take(scrubber_t& scrubber, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!frame_of(scrubber.next()))
                return false;
        return true;
    }

    // The start of the next frame handed out.
    static std::optional<time_point_t> next_start(scrubber_t& scrubber) {
        // This takes the frame, so the following call to next() continues behind it.
        const auto frame = frame_of(scrubber.next());
        if (!frame)
            return std::nullopt;
        return frame->mapped_interval().start;
    }
};

TEST_F(scrubber_test, EveryFrameOnceInOrderOnPlaylistTimeAcrossSegments) {
    // A start other than zero shows that the playlist's offset reaches every frame time.
    const time_point_t offset(900000);
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream);
        std::vector<time_point_t> expected;
        // Frame times are relative to their segment. A time of 6000 in segment 1 becomes 6000 +
        // 900000 + 180000 = 1086000.
        for (std::size_t i = 0; i < segment_count; ++i)
            for (const auto t : frame_times(stream, i))
                expected.push_back(t + offset + time_point_t(segment_length.count() * long(i)));
        ASSERT_EQ(expected.size(), segment_count * frames_per_segment);

        auto scrubber = make(stream_of(stream, {}, offset).provider());
        ASSERT_EQ(scrubber->prepare_segment_for_time(offset), std::nullopt);
        std::vector<time_point_t> starts;
        std::optional<frame_interval_t> previous;
        scrubber_t::next_outcome_t outcome;
        // The assignment inside the condition keeps the outcome that ended the loop, so the error
        // can be checked below.
        while (!error_of(outcome = scrubber->next())) {
            const auto interval = std::get<scrubber_t::frame_ptr>(outcome)->mapped_interval();
            if (previous) {
                EXPECT_EQ(interval.start, previous->end_time()) << "frame " << starts.size();
            }
            starts.push_back(interval.start);
            previous = interval;
        }
        EXPECT_EQ(starts, expected);
        EXPECT_EQ(error_of(outcome), seek_error_t::end_of_stream);
        EXPECT_EQ(error_of(scrubber->next()), seek_error_t::end_of_stream) << "and on every later call";
        EXPECT_EQ(error_of(scrubber->next()), seek_error_t::end_of_stream);
    }
}

// Segment 0 is listed 2 ticks longer than its frames, or 2 ticks shorter, or exactly.
TEST_F(scrubber_test, HealingClosesHolesOnlyAndDecodeFrameKeepsTheDecodedTimes) {
    // The frames of segment 0 end at 180000. Listed as 180002, segment 1 starts 2 ticks late, and
    // its first frame is stretched back to 180000 with length 6002. Listed as 179998, it starts 2
    // ticks early; that overlap is left alone, so the frame keeps its start and its length of
    // 6000.
    const struct {
        long long first_length;
        long long healed_start, healed_duration;
    } cases[] = {
        {180002, 180000, 6002},
        {180000, 180000, 6000},
        {179998, 179998, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_length);
        auto scrubber = make(stream_of("h264_bf0", {ticks(c.first_length)}).provider());
        ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
        ASSERT_TRUE(take(*scrubber, frames_per_segment));
        const auto first_of_next = frame_of(scrubber->next());
        ASSERT_TRUE(first_of_next);
        EXPECT_EQ(first_of_next->mapped_interval(),
                  (frame_interval_t{ticks(c.healed_start), ticks(c.healed_duration)}));
        // Healing moves only the start of the first frame. Its end stays at 180000 + 6002 =
        // 186002, which is also 180002 + 6000, where this frame begins.
        EXPECT_EQ(frame_of(scrubber->next())->mapped_interval().start, ticks(c.first_length + 6000))
            << "the following frame as decoded";

        // decode_frame maps the same frame without healing.
        ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(c.first_length)), std::nullopt);
        const auto decoded = scrubber->decode_frame();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->mapped_interval(), (frame_interval_t{ticks(c.first_length), ticks(6000)}));
    }
}

TEST_F(scrubber_test, FramesAfterConstructionOrAJumpAreNotStretchedOverIt) {
    auto scrubber = make(stream_of("h264_bf2").provider());
    // The first request goes to segment 1, so there is no earlier frame whose end the first one
    // could be stretched back to.
    ASSERT_EQ(scrubber->prepare_segment_for_time(segment_length), std::nullopt);
    EXPECT_EQ(frame_of(scrubber->next())->mapped_interval(),
              (frame_interval_t{segment_length, frame_length}));
    // After this second frame the last end is 180000 + 2 * 6000 = 192000. The jump below leaves
    // 168000 ticks up to the third segment, which must not be taken for a hole.
    ASSERT_TRUE(frame_of(scrubber->next()));
    // Forward into the next segment.
    const time_point_t third(2 * segment_length.count());
    // The time is 60000 ticks into the third segment, yet preparing only selects the segment: the
    // first frame handed out is the one at its start.
    ASSERT_EQ(scrubber->prepare_segment_for_time(third + ticks(60000)), std::nullopt);
    EXPECT_EQ(frame_of(scrubber->next())->mapped_interval(), (frame_interval_t{third, frame_length}));
    // Forward inside the segment by rewinding to its start: no hole is healed either.
    ASSERT_TRUE(take(*scrubber, 3));
    ASSERT_EQ(scrubber->prepare_segment_for_time(third), std::nullopt);
    EXPECT_EQ(frame_of(scrubber->next())->mapped_interval(), (frame_interval_t{third, frame_length}));
}

// Segment files report no key frames: a rewind restarts the segment, a time ahead is decoded to.
TEST_F(scrubber_test, RewindOrDecodeForward) {
    // Five frames end at 30000, and that is the border: 29999 is behind it and restarts the
    // segment at 0, while 30000 or later continues at 30000. Preparing therefore never skips
    // frames inside a segment; the caller takes them until the wanted time. Taking 31 frames moves
    // into segment 1, so 6000 there means going back to segment 0.
    const struct {
        const char* name;
        std::size_t decoded; // frames taken after preparing 0
        long long t;
        long long next_start;
    } cases[] = {
        {"nothing decoded since preparing", 0, 96000, 0},
        {"behind the last decoded frame", 5, 12000, 0},
        {"inside the last decoded frame", 5, 29999, 0},
        {"at the end of the last decoded frame", 5, 30000, 30000},
        {"ahead in the same segment", 5, 90000, 30000},
        {"at the segment's end", 1, 180000, 180000},
        {"in the previous segment", 31, 6000, 0},
    };
    for (const auto& stream : {"h264_bf2", "h265_bf2"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(stream) + ": " + c.name);
            auto scrubber = make(stream_of(stream).provider());
            ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
            ASSERT_TRUE(take(*scrubber, c.decoded));
            ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(c.t)), std::nullopt);
            EXPECT_EQ(next_start(*scrubber), ticks(c.next_start));
        }
    }
}

TEST_F(scrubber_test, OutcomesOfPreparing) {
    const auto first = state_t::available;
    // Time 200000 falls in segment 1, which spans 180000 to 360000, and 540000 is the first tick
    // after the third segment. Past the end, a finished stream answers end_of_stream, but a live
    // one answers segment_missing, because the segment may still come.
    const struct {
        const char* name;
        std::vector<state_t> states;
        bool live;
        bool broken_in_store_only;
        long long t;
        seek_error_t expected;
    } cases[] = {
        {"not downloaded",
         {first, state_t::missing, first},
         false,
         false,
         200000,
         seek_error_t::segment_missing},
        {"broken in the playlist",
         {first, state_t::broken, first},
         false,
         false,
         200000,
         seek_error_t::segment_broken},
        {"broken in the store",
         {first, state_t::broken, first},
         false,
         true,
         200000,
         seek_error_t::segment_broken},
        {"past the end, finished", {first, first, first}, false, false, 540000, seek_error_t::end_of_stream},
        {"before the start, finished", {first, first, first}, false, false, -1, seek_error_t::end_of_stream},
        {"past the end, live", {first, first, first}, true, false, 540000, seek_error_t::segment_missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = stream_of("h264_bf0");
        for (std::size_t i = 0; i < c.states.size(); ++i)
            stream.set_state(i, c.states[i]);
        stream.set_live(c.live);
        auto provider = stream.provider();
        // With the flag cleared the playlist no longer tells that the segment is broken, so the
        // error has to come from loading it. The capture copies the old function before it is
        // replaced; calling it through the provider instead would make the new one call itself.
        if (c.broken_in_store_only)
            provider.metadata = [metadata = provider.metadata](std::size_t i) {
                auto m = metadata(i);
                m.is_broken = false;
                return m;
            };
        auto scrubber = make(provider);
        // A segment has to be current before the failing request, so that the last check can show
        // it was kept.
        ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
        EXPECT_EQ(scrubber->prepare_segment_for_time(ticks(c.t)), c.expected);
        EXPECT_EQ(scrubber->prepare_segment_for_time(ticks(c.t)), c.expected) << "again";
        EXPECT_EQ(next_start(*scrubber), ticks(0)) << "the previous segment stays current";
    }
}

TEST_F(scrubber_test, AMissingSegmentIsFetchedOnceItArrives) {
    auto stream = stream_of("h265_bf0");
    stream.set_state(1, state_t::missing);
    auto scrubber = make(stream.provider());
    EXPECT_EQ(scrubber->prepare_segment_for_time(segment_length), seek_error_t::segment_missing);
    // The scrubber was built before this change, so the provider it holds has to see the stream's
    // new state.
    stream.set_state(1, state_t::available);
    // A request may be answered by the failure cached before, while the loader tries again.
    EXPECT_TRUE(eventually([&] { return !scrubber->prepare_segment_for_time(segment_length); }));
    EXPECT_EQ(next_start(*scrubber), segment_length);
}

TEST_F(scrubber_test, NextAtTheEndOfTheStream) {
    // A growing stream: missing until the next segment is listed, then on.
    auto stream = memory_provider_t("growing");
    stream.add(segment_length, read_segment("h264_bf2", 0));
    stream.set_live(true);
    auto scrubber = make(stream.provider());
    ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
    ASSERT_TRUE(take(*scrubber, frames_per_segment));
    EXPECT_EQ(error_of(scrubber->next()), seek_error_t::segment_missing);
    EXPECT_EQ(error_of(scrubber->next()), seek_error_t::segment_missing);
    // The scrubber is waiting behind the last frame of segment 0. Once the next segment is listed,
    // next() goes on by itself, without another prepare.
    stream.add(segment_length, read_segment("h264_bf2", 1));
    EXPECT_EQ(next_start(*scrubber), segment_length);

    // A broken next segment: broken on every call, the segment before stays current.
    auto broken = stream_of("h264_bf2");
    broken.set_state(1, state_t::broken);
    auto stopped = make(broken.provider());
    ASSERT_EQ(stopped->prepare_segment_for_time(ticks(0)), std::nullopt);
    ASSERT_TRUE(take(*stopped, frames_per_segment));
    EXPECT_EQ(error_of(stopped->next()), seek_error_t::segment_broken);
    EXPECT_EQ(error_of(stopped->next()), seek_error_t::segment_broken);
    // Segment 0 is still current and all its frames were taken, so 6000 is behind the last one and
    // the segment restarts at 0.
    ASSERT_EQ(stopped->prepare_segment_for_time(ticks(6000)), std::nullopt);
    EXPECT_EQ(next_start(*stopped), ticks(0));
}

TEST_F(scrubber_test, ATimeInsideTheStreamWithoutASegmentIsUnknown) {
    auto provider = stream_of("h264_bf0").provider();
    // Only the times from 180000 up to 360000 lose their segment. The stream still reaches to
    // 540000, so 200000 is neither before the start nor past the end, and none of the usual errors
    // fits.
    provider.index_for_time = [lookup =
                                   provider.index_for_time](time_point_t t) -> std::optional<std::size_t> {
        if (t >= segment_length && t < time_point_t(2 * segment_length.count()))
            return std::nullopt;
        return lookup(t);
    };
    auto scrubber = make(provider);
    ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
    // The capture encloses just the failing call, so the text holds only what that call logged.
    testing::internal::CaptureStderr();
    const auto outcome = scrubber->prepare_segment_for_time(ticks(200000));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, seek_error_t::unknown);
    // The message gives the wanted time, 200000 / 90000 = 2.22222 seconds, the stream's end at 6
    // seconds, the segment still current from the first prepare, and a dash for the lookup that
    // found nothing.
    EXPECT_NE(log.find("unknown error in Scrubber::prepare_segment_for_time time 200000/90000(2.22222)/"
                       "540000/90000(6) segment [i: 0 0/90000(0)-180000/90000(2)] lookup -"),
              std::string::npos)
        << log;
}

TEST_F(scrubber_test, MisuseBeforeAnySegment) {
    auto scrubber = make(stream_of("h264_bf0").provider());
    // Without a segment, next() answers with an error code, whereas decode_frame() throws.
    EXPECT_EQ(error_of(scrubber->next()), seek_error_t::session_uninitialized);
    try {
        scrubber->decode_frame();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no segment to decode");
    }
    // A failed first prepare leaves it so.
    EXPECT_EQ(scrubber->prepare_segment_for_time(ticks(540000)), seek_error_t::end_of_stream);
    EXPECT_EQ(error_of(scrubber->next()), seek_error_t::session_uninitialized);

    // No implementation accepts this selector, so construction itself throws instead of leaving a
    // scrubber that fails later.
    decoder_config_t other;
    other.selector = 1;
    try {
        make(stream_of("h264_bf0").provider(), other);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no scrubber implementation available");
    }
}

// ---- the backend ----

// A provider over the stream's segments, repeated, that records every load.
class recorded_loads_t {
public:
    recorded_loads_t(const std::string& stream, std::size_t count) {
        // The count may exceed the segments of the stream; index 3 gets the bytes of segment 0
        // again.
        for (std::size_t i = 0; i < count; ++i)
            _stream.add(segment_length, read_segment(stream, i % segment_count));
        provider = _stream.provider();
        // The lambda keeps a pointer to this object, so the object must outlive every backend that
        // uses the provider. The tests declare it first for that reason. The mutex member already
        // rules out copying and moving.
        provider.load = [this, load = provider.load](std::size_t index) {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                // Recorded before the wait, so wait_for_loads also counts a load that is being
                // held.
                _loads.push_back(index);
                _changed.notify_all();
                _changed.wait(lock, [&] { return _held != index; });
            }
            // Runs after the lock is released, so a slow load does not block loads() or hold().
            return load(index);
        };
    }

    std::vector<std::size_t> loads() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _loads;
    }
    // The load of the index waits until released.
    void hold(std::optional<std::size_t> index) {
        std::lock_guard<std::mutex> lock(_mutex);
        // An empty value differs from every index, so passing nullopt releases whichever load is
        // waiting.
        _held = index;
        _changed.notify_all();
    }
    void wait_for_loads(std::size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Gives up after two seconds without reporting it; the comparison of loads() that follows
        // in the test then shows what is missing.
        _changed.wait_for(lock, std::chrono::seconds(2), [&] { return _loads.size() >= count; });
    }

    segment_provider_t provider;

private:
    memory_provider_t _stream;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::size_t> _loads;
    std::optional<std::size_t> _held;
};

TEST_F(scrubber_test, ARequestLoadsItsSegmentThenTheNextThenThePrevious) {
    // Segment 0 has no previous one and segment 4, the last of five, has no next, so those
    // requests load a single neighbour.
    const struct {
        std::size_t request;
        std::vector<std::size_t> loads;
    } cases[] = {{0, {0, 1}}, {2, {2, 3, 1}}, {4, {4, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        recorded_loads_t loads("h264_bf0", 5);
        backend_t backend(loads.provider, {}, context());
        // Returns once the requested segment is there; the neighbours load afterwards, which is
        // why the test waits before it compares.
        EXPECT_EQ(backend.fetch_segment(c.request), std::nullopt);
        loads.wait_for_loads(c.loads.size());
        // Leaves time for a surplus load to show up, which waiting for the expected count alone
        // would miss.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(loads.loads(), c.loads);
    }
}

TEST_F(scrubber_test, ANewerRequestStopsTheNeighboursAfterTheLoadInProgress) {
    recorded_loads_t loads("h264_bf0", 5);
    backend_t backend(loads.provider, {}, context());
    // Set before the request, so that the load of 3 is sure to stop. Segment 2 itself is not held
    // and its fetch returns.
    loads.hold(3);
    EXPECT_EQ(backend.fetch_segment(2), std::nullopt);
    loads.wait_for_loads(2);
    // On its own thread because this fetch cannot finish while 3 is loading, and the main thread
    // is the one that releases 3.
    std::thread newer([&] { EXPECT_EQ(backend.fetch_segment(0), std::nullopt); });
    // The newer request is sent while 3 loads; nothing shows when it is, so give it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loads.hold(std::nullopt);
    newer.join();
    loads.wait_for_loads(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Here 1 comes last, as the next segment of 0. Had the neighbours of 2 not been dropped, 1
    // would have been loaded right after 3, ahead of 0.
    EXPECT_EQ(loads.loads(), (std::vector<std::size_t>{2, 3, 0, 1})) << "1 was not loaded as 2's neighbour";
}

TEST_F(scrubber_test, BytesThatAreNotMp4RaiseTheParsersErrorOnEveryFetch) {
    memory_provider_t stream("garbage");
    stream.add(segment_length, "this is not an MP4 file at all");
    auto provider = stream.provider();
    backend_t backend(provider, {}, context());
    // Loading the bytes succeeds and only parsing fails, so the exception reaches the caller
    // instead of an error code.
    EXPECT_THROW(backend.fetch_segment(0), std::runtime_error);
    EXPECT_THROW(backend.fetch_segment(0), std::runtime_error);
    // Two loads show that the second exception came from a new attempt and not from a remembered
    // failure.
    EXPECT_TRUE(eventually([&] { return stream.loads(0) == 2; })) << "parsed again";
    EXPECT_FALSE(backend.has_segment());
}

TEST_F(scrubber_test, ABackendWithoutASegment) {
    auto stream = stream_of("h264_bf0");
    auto provider = stream.provider();
    backend_t backend(provider, {}, context());
    // With no segment fetched, moving to a key frame has to do nothing, and the queries below have
    // to answer false or empty.
    backend.goto_keyframe_before(ticks(6000));
    EXPECT_FALSE(backend.has_segment());
    EXPECT_FALSE(backend.segment_has_keyframe_between(ticks(0), ticks(90000)));
    EXPECT_TRUE(backend.frame_durations().empty());
    EXPECT_FALSE(backend.decode());
}

TEST_F(scrubber_test, FrameTimeIndexAroundATime) {
    auto stream = stream_of("h264_bf0");
    stream.set_state(2, state_t::missing);
    auto provider = stream.provider();
    backend_t backend(provider, {}, context());
    const long long s = segment_length.count();
    const long long last = 29 * 6000;
    // A neighbour joins the index only when the time has too few frames on that side. The first
    // frame of segment 1 needs segment 0, which gives 60 frames from 0; the middle one manages
    // with its own 30. Near the end of segment 1 the missing segment 2 is left out, but a time
    // inside segment 2 itself gives no index at all.
    const struct {
        const char* name;
        long long t;
        std::size_t n;
        std::optional<std::size_t> frames;
        // Read only in rows that expect an index; the others leave the loop body before it is
        // compared.
        long long first;
    } cases[] = {
        {"first frame of a segment", s, 2, 60, 0},
        {"middle of a segment", s + 15 * 6000, 2, 30, s},
        {"last frame of a segment", last, 2, 60, 0},
        {"no previous segment", 0, 2, 30, 0},
        {"a failed next segment is skipped", s + last, 2, 30, s},
        {"a failed segment", 2 * s, 2, std::nullopt, 0},
        {"outside every segment", 3 * s, 2, std::nullopt, 0},
        {"before the stream", -1, 2, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = backend.local_seek_info(ticks(c.t), c.n);
        ASSERT_EQ(info.has_value(), c.frames.has_value());
        if (!info)
            continue;
        EXPECT_EQ(info->frame_times.size(), *c.frames);
        EXPECT_EQ(info->frame_times.front(), ticks(c.first));
        EXPECT_TRUE(std::is_sorted(info->frame_times.begin(), info->frame_times.end()));
        EXPECT_NE(std::find(info->frame_times.begin(), info->frame_times.end(), ticks(c.t)),
                  info->frame_times.end())
            << "t is in the index";
    }
}

TEST_F(scrubber_test, AtMostFiveParsedFilesBesidesTheCurrentOne) {
    // Each load hands out its own copy of the bytes, which its parsed file keeps while it lives.
    memory_provider_t stream("long");
    constexpr std::size_t count = 14;
    for (std::size_t i = 0; i < count; ++i)
        stream.add(segment_length, read_segment("h264_bf0", i % segment_count));
    auto provider = stream.provider();
    // Weak pointers count the buffers without keeping them alive. The list is shared with the load
    // function and has its own mutex, since loads may run on another thread while the test counts.
    auto files =
        std::make_shared<std::pair<std::mutex, std::vector<std::weak_ptr<const std::vector<char>>>>>();
    provider.load = [files, load = provider.load](std::size_t index) -> schemas::segment_load_result_t {
        auto bytes = std::get<schemas::segment_data_t>(load(index));
        // A separate buffer for each load makes its lifetime that of the file parsed from it; a
        // buffer the stream also held would never expire.
        auto copy = std::make_shared<const std::vector<char>>(*bytes);
        std::lock_guard<std::mutex> lock(files->first);
        files->second.push_back(copy);
        return copy;
    };
    const auto live_files = [&] {
        std::lock_guard<std::mutex> lock(files->first);
        std::size_t live = 0;
        for (const auto& file : files->second)
            live += file.expired() ? 0 : 1;
        return live;
    };
    auto scrubber = make(provider);
    std::size_t most = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(scrubber->prepare_segment_for_time(time_point_t(segment_length.count() * long(i))),
                  std::nullopt);
        // Takes frames from every segment, so that each becomes the current one and is really
        // decoded before the count.
        ASSERT_TRUE(take(*scrubber, 3));
        most = std::max(most, live_files());
    }
    // The one on top of the cache is the current segment, which may have been dropped from the
    // cache while it is still in use.
    EXPECT_LE(most, backend_t::cached_segments + 1);
    // Without this lower bound, a count that stayed at zero would pass the check above.
    EXPECT_GE(most, backend_t::cached_segments) << "the count sees the files";
}

// ---- over a directory written by ffmpeg's segment muxer ----

TEST_F(scrubber_test, PlaysARecordingDirectoryReadFromItsM3u8) {
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream);
        const std::filesystem::path dir = stream_dir(stream);
        schemas::segment_playlist_t playlist(time_point_t(0));
        m3u8_callbacks_t callbacks;
        callbacks.on_header = [](const m3u8_header_info_t&) {};
        callbacks.on_segment = [&](const m3u8_segment_info_t& segment) {
            playlist.add_segment(segment.path, time_point_t::from_seconds(segment.duration),
                                 schemas::segment_info_t::available, segment.byte_range);
        };
        // Marks the stream as finished, which is what lets the loop below end with end_of_stream;
        // a stream that may still grow answers segment_missing there.
        callbacks.on_end = [&] { playlist.set_complete(); };
        read_m3u8(dir / "index.m3u8", callbacks, {});
        ASSERT_EQ(playlist.size(), segment_count);
        ASSERT_TRUE(playlist.is_complete());

        auto scrubber = make(segment_provider_t(playlist, dir));
        ASSERT_EQ(scrubber->prepare_segment_for_time(ticks(0)), std::nullopt);
        std::optional<frame_interval_t> previous;
        std::size_t frames = 0;
        scrubber_t::next_outcome_t outcome;
        while (!error_of(outcome = scrubber->next())) {
            const auto interval = std::get<scrubber_t::frame_ptr>(outcome)->mapped_interval();
            // Segment starts follow from the durations in the index, which need not match the
            // frames to the tick. A small hole between segments is closed by stretching the next
            // frame, so consecutive frames still have to touch.
            if (previous) {
                EXPECT_EQ(interval.start, previous->end_time()) << "frame " << frames;
            }
            previous = interval;
            ++frames;
        }
        EXPECT_EQ(error_of(outcome), seek_error_t::end_of_stream);
        EXPECT_EQ(frames, segment_count * frames_per_segment);
        ASSERT_TRUE(previous);
        // Not an equality, because nothing follows the last frame to close a gap before the listed
        // end.
        EXPECT_LE(previous->end_time(), playlist.duration());
    }
}

} // namespace
