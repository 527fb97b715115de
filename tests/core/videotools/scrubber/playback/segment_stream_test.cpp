/*
 * Drives a segment stream over an in-memory provider and checks which segment or failure each read
 * reports. A fixture fills the provider with 2 s segments starting at 10 s, then builds the stream
 * on it; each scripted case seeks, reads and sometimes changes the provider midway, and the
 * outcomes are compared as text labels. Two further tests cover reading before the first seek,
 * which must throw, and the buffering query, which is asked without any seek.
 */
#include "videotools/scrubber/playback/segment_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/memory_segment_provider.hpp"

using korvane::segment_stream_t;
using korvane::time_point_t;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;
using failure_t = segment_stream_t::failure_t;

namespace {

constexpr long long second = 90000;

time_point_t at(double seconds) {
    // The product is a double and the cast drops any fraction of a tick: 13.5 s gives 1215000.
    return time_point_t(static_cast<long long>(seconds * second));
}

// "segment 2", or the failure's name.
std::string describe(const segment_stream_t::outcome_t& outcome) {
    if (const auto* segment = std::get_if<segment_stream_t::segment_t>(&outcome))
        return "segment " + std::to_string(segment->metadata.index);
    std::ostringstream text;
    // An outcome holding neither a segment nor a failure would make std::get throw
    // std::bad_variant_access, so the test fails rather than yielding a wrong label.
    text << std::get<failure_t>(outcome);
    return text.str();
}

struct stream_fixture_t {
    // Declared before the stream so that it is destroyed after it.
    memory_segment_provider_t segments{"audio", at(10)};
    // Optional so that construction can wait until the constructor body has added the segments.
    std::optional<segment_stream_t> stream;

    // Four 2 s segments from 10 s.
    explicit stream_fixture_t(std::vector<state_t> states = std::vector<state_t>(4, state_t::available)) {
        // With the default four states the segments cover 10-12, 12-14, 14-16 and 16-18 s; the
        // index in the bytes keeps their contents distinct.
        for (std::size_t i = 0; i < states.size(); ++i)
            segments.add(at(2), "bytes " + std::to_string(i), states[i]);
        stream.emplace(segments.provider());
    }
    std::string next() { return describe(stream->next()); }
};

TEST(segment_stream_t, next_follows_seeks_and_segment_states) {
    struct case_t {
        const char* name;
        std::vector<state_t> states;
        // Gets the fixture by reference because reads move the stream on and some cases change
        // segment states between them.
        std::function<std::vector<std::string>(stream_fixture_t&)> run;
        std::vector<std::string> expected;
    };
    const auto available = std::vector<state_t>(4, state_t::available);
    const case_t cases[] = {
        {"a seek to the offset starts at its segment",
         available,
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(10));
             // Elements of a braced list are evaluated left to right, so the labels stand in call
             // order.
             return std::vector{f.next(), f.next(), f.next(), f.next(), f.next(), f.next()};
         },
         {"segment 0", "segment 1", "segment 2", "segment 3", "eos", "eos"}},
        {"a seek inside the stream",
         available,
         [](stream_fixture_t& f) {
             // 13.5 s lies within segment 1, which spans 12 to 14 s; reading starts with that
             // whole segment.
             f.stream->seek_to(at(13.5));
             return std::vector{f.next(), f.next()};
         },
         {"segment 1", "segment 2"}},
        {"a seek at the end",
         available,
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(18));
             return std::vector{f.next(), f.next()};
         },
         {"eos", "eos"}},
        {"a seek at the end of a growing stream",
         available,
         [](stream_fixture_t& f) {
             f.segments.set_live(true);
             f.stream->seek_to(at(18));
             // Even while growing, the first read after a seek to the very end gives eos; only the
             // next one asks for the segment to come.
             return std::vector{f.next(), f.next()};
         },
         {"eos", "missing"}},
        {"past the last segment of a growing stream",
         available,
         [](stream_fixture_t& f) {
             f.segments.set_live(true);
             f.stream->seek_to(at(16));
             // Arriving at the end by reading segment 3 gives missing straight away, with no eos
             // between, unlike the seek to 18 s.
             return std::vector{f.next(), f.next(), f.next()};
         },
         {"segment 3", "missing", "missing"}},
        {"a seek before the offset",
         available,
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(5));
             // The early time is reported once as broken, then reading carries on from the first
             // segment.
             return std::vector{f.next(), f.next()};
         },
         {"broken", "segment 0"}},
        {"a segment not loaded yet is asked for again",
         {state_t::available, state_t::missing, state_t::available, state_t::available},
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(10));
             std::vector<std::string> got{f.next(), f.next(), f.next()};
             // The two missing answers left the position at segment 1, so once it is available the
             // next read returns it without a new seek.
             f.segments.set_state(1, state_t::available);
             got.push_back(f.next());
             got.push_back(f.next());
             return got;
         },
         {"segment 0", "missing", "missing", "segment 1", "segment 2"}},
        {"a broken segment and a gap are skipped once",
         {state_t::broken, state_t::gap, state_t::available, state_t::available},
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(10));
             std::vector<std::string> got{f.next()};
             // Must be read before the next call: the metadata is expected to name segment 0
             // although reading it failed.
             got.push_back(std::to_string(f.stream->last_metadata()->index));
             got.push_back(f.next());
             got.push_back(f.next());
             return got;
         },
         {"broken", "0", "broken", "segment 2"}},
        {"stop ends reading until the next seek",
         available,
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(10));
             std::vector<std::string> got{f.next()};
             f.stream->stop();
             got.push_back(f.next());
             got.push_back(f.next());
             // 12 s is both the end of segment 0 and the start of segment 1; the later segment
             // owns the boundary.
             f.stream->seek_to(at(12));
             got.push_back(f.next());
             return got;
         },
         {"segment 0", "eos", "eos", "segment 1"}},
        {"a seek restarts a reader past its end",
         available,
         [](stream_fixture_t& f) {
             f.stream->seek_to(at(16));
             std::vector<std::string> got{f.next(), f.next()};
             f.stream->seek_to(at(10));
             got.push_back(f.next());
             return got;
         },
         {"segment 3", "eos", "segment 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps positions, live flags and changed states from leaking
        // into the next one.
        stream_fixture_t fixture(c.states);
        EXPECT_EQ(c.run(fixture), c.expected);
    }
}

TEST(segment_stream_t, next_before_seek_throws) {
    stream_fixture_t fixture;
    try {
        fixture.stream->next();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Compares the characters; comparing the pointers would fail even for equal text.
        EXPECT_STREQ(e.what(), "segment_stream_t next before seek");
    }
}

TEST(segment_stream_t, is_buffering_looks_for_segments_without_a_state) {
    stream_fixture_t fixture({state_t::available, state_t::broken, state_t::missing, state_t::gap});
    struct case_t {
        double t;
        // A length counted from t, not an end time.
        double d;
        bool expected;
    };
    // The end of the range counts: 10 s plus 4 s only touches the missing segment's start at 14 s,
    // yet is buffering. The start must lie in a segment: 5 s plus 10 s overlaps the missing one
    // but is not.
    const case_t cases[] = {
        {10, 3, false},   // available and broken
        {10, 4, true},    // reaches the missing one at 14 s
        {15, 0.5, true},  // inside the missing one
        {16.5, 2, false}, // the gap counts as there
        {20, 2, false},   // past the last segment
        {5, 10, false},   // before the offset: no segment holds the time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(fixture.stream->is_buffering(at(c.t), at(c.d)), c.expected);
    }
}

} // namespace
