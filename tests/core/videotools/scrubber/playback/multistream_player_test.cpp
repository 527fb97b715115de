/*
 * Tests the multistream player, which keeps one clock for several streams and answers each step
 * with either one merged error or an entry per stream, a frame or a time interval to hold. The
 * first tests script the streams through rig_t: they queue outcomes for seeks and steps, then
 * compare the answers with the calls each stream logged. Later ones run real decoders over
 * recorded segments. A typical test seeks, lets the seek settle, calls play and then steps. Logged
 * times are in ticks, 90000 to the second, and a plain step moves a running clock by 3000 of them.
 */
#include "videotools/scrubber/playback/multistream_player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../decode_fixtures.hpp"
#include "../segment_fixtures.hpp"
#include "scripted_stream_player.hpp"
#include "support/memory_segment_provider.hpp"
#include "support/task_queue_hold.hpp"
#include "support/trace_capture.hpp"
#include "utils/trace.hpp"

namespace {

using namespace korvane;
using namespace multistream_test;

// Polls about once a millisecond. The condition is tested before the deadline, so it runs at least
// once and a success found late still counts. It may do work of its own: one test below plays a
// step in each call.
bool within(std::chrono::seconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Throws std::bad_variant_access if the step holds frames. The reference points into the step, so
// with a temporary, as in error_in(rig.step()).error, it is valid only to the end of the full
// expression.
const playback_error_t& error_in(const step_t& step) {
    return std::get<playback_error_t>(step);
}

const player_t::frames_type& frames_in(const step_t& step) {
    return std::get<player_t::frames_type>(step);
}

// Condenses a step into text that one comparison can check: the error's name, or a letter per
// stream in stream order. Two new frames and one held interval give "FFI". The letters rest on the
// frame being alternative 1 of the entry's variant; reordering the alternatives would swap them.
std::string describe(const step_t& step) {
    if (const auto* error = std::get_if<playback_error_t>(&step))
        return enum_name(error->error);
    std::string out;
    for (const auto& entry : std::get<player_t::frames_type>(step))
        out += entry.index() == 1 ? "F" : "I";
    return out;
}

TEST(multistream_player_test, seek_errors_merge_and_decide_the_next_step) {
    struct case_t {
        std::vector<outcome_t> outcomes; // one per stream
        seek_error_t merged;
        std::optional<time_point_t> try_here;
        bool reseeks; // the next step seeks again
    };
    const auto broken = seek_error_t::segment_broken;
    // Of several broken streams the latest resume time wins: hints of 10 s and 12 s give 12 s in
    // either order. A broken segment outranks lagging, out_of_range outranks segment_missing, and
    // unknown outranks end_of_stream. One failing stream turns the whole answer into an error even
    // when another has its frame.
    const std::vector<case_t> cases = {
        {{error_of(seek_error_t::player_lagging), error_of(broken, seconds(10)),
          error_of(broken, seconds(12))},
         broken,
         seconds(12),
         false},
        {{error_of(broken, seconds(12)), error_of(broken, seconds(10)), frame_at(seconds(1))},
         broken,
         seconds(12),
         false},
        {{error_of(seek_error_t::player_lagging), frame_at(seconds(1))},
         seek_error_t::player_lagging,
         {},
         false},
        {{error_of(seek_error_t::segment_missing), frame_at(seconds(1))},
         seek_error_t::segment_missing,
         {},
         true},
        {{error_of(seek_error_t::session_uninitialized)}, seek_error_t::session_uninitialized, {}, true},
        {{error_of(seek_error_t::out_of_range), error_of(seek_error_t::segment_missing)},
         seek_error_t::out_of_range,
         {},
         true},
        {{error_of(seek_error_t::end_of_stream)}, seek_error_t::end_of_stream, {}, true},
        {{error_of(seek_error_t::unknown), error_of(seek_error_t::end_of_stream)},
         seek_error_t::unknown,
         {},
         true},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const auto& test = cases[c];
        rig_t rig(test.outcomes.size());
        for (std::size_t i = 0; i < test.outcomes.size(); ++i)
            rig.scripts[i]->seeks.push_back(test.outcomes[i]);
        rig.player->seek_to(seconds(1), false);
        rig.player->play(); // a seek runs: playback starts at its completion
        // The step either starts a re-seek and answers the stored error, or reports it.
        const auto first = rig.settle();
        ASSERT_EQ(error_in(first).error, test.merged);
        EXPECT_EQ(error_in(first).try_here, test.try_here);
        // While playing, the time is filled in only for an error that stands; it stays empty when
        // the step has begun another seek.
        EXPECT_EQ(error_in(first).reported_at, test.reseeks ? std::nullopt : std::optional(seconds(1)));
        rig.wait_for_seek();
        const auto log = rig.scripts[0]->log();
        // In the cases that seek again, stream 0 is among the failed ones, so its log shows the
        // retry. rfind at position 0 is a prefix test, so a second entry of "start" does not
        // count.
        EXPECT_EQ(log.size() >= 2 && log[1].rfind("seek", 0) == 0, test.reseeks);
        // An error that starts no seek is not used up by being reported: the next step answers it
        // again.
        if (!test.reseeks) {
            EXPECT_EQ(error_in(rig.step()).error, test.merged);
        }
        EXPECT_EQ(rig.player->is_buffering(), test.reseeks);
    }
}

TEST(multistream_player_test, a_retry_seeks_only_the_streams_without_a_frame) {
    // Stream 0 gets its frame from the first seek and the player keeps it while stream 1 is sought
    // again. The first settle answers the error, the second delivers both frames together.
    rig_t rig(2);
    rig.scripts[1]->seeks.push_back(error_of(seek_error_t::segment_missing));
    rig.player->seek_to(seconds(1), false);
    EXPECT_EQ(error_in(rig.settle()).error, seek_error_t::segment_missing);
    EXPECT_EQ(describe(rig.settle()), "FF");
    EXPECT_EQ(rig.scripts[0]->log(), std::vector<std::string>{"seek 90000"});
    EXPECT_EQ(rig.scripts[1]->log(), (std::vector<std::string>{"seek 90000", "seek 90000"}));

    // Kept outcomes of another time are dropped: both streams seek the new time.
    rig_t moved(2);
    moved.scripts[1]->seeks.push_back(error_of(seek_error_t::segment_missing));
    moved.player->seek_to(seconds(1), false);
    moved.settle();
    moved.player->seek_to(seconds(5), true);
    EXPECT_EQ(describe(moved.settle()), "FF");
    // The frame kept for 1 s is no use at 5 s, so stream 0 is sought again at 5 × 90000 = 450000.
    // The suffix "cached" reflects the second argument of seek_to.
    EXPECT_EQ(moved.scripts[0]->log(), (std::vector<std::string>{"seek 90000", "seek 450000 cached"}));
}

TEST(multistream_player_test, a_far_seek_traces_only_its_time) {
    rig_t rig(1);
    // At 90000 ticks a second this is about 2.2e10 seconds, beyond the 9.2e9 or so that a signed
    // 64-bit count of nanoseconds can hold.
    const auto far = time_point_t(2'000'000'000'000'000LL);
    const auto traces = test::traces_while(
        "scrubber/playback/multistream_player.hpp", [&] { rig.player->seek_to(far, false); }, "do_seek_to");
    EXPECT_NE(traces.find("seek to " + to_text(far)), std::string::npos) << traces;
    EXPECT_EQ(traces.find("yikes"), std::string::npos) << traces;
    rig.settle();
}

TEST(multistream_player_test, step_errors_merge_and_set_the_state) {
    struct case_t {
        std::vector<outcome_t> answers;
        seek_error_t merged;
        std::optional<time_point_t> try_here;
        bool buffering;
        std::string next; // what the following step answers
    };
    const auto broken = seek_error_t::segment_broken;
    // The ranking differs from that of seeks: here lagging outranks a broken segment. A missing
    // segment outranks lagging and also makes the player buffer, while it still counts as playing.
    const std::vector<case_t> cases = {
        // Broken streams hold their frames and leave the step to the others.
        {{error_of(seek_error_t::player_lagging), error_of(broken, seconds(10)),
          error_of(broken, seconds(12))},
         seek_error_t::player_lagging,
         {},
         false,
         "FII"},
        {{error_of(seek_error_t::player_lagging), frame_at(seconds(1)), frame_at(seconds(1))},
         seek_error_t::player_lagging,
         {},
         false,
         "FFF"},
        {{error_of(seek_error_t::segment_missing), error_of(seek_error_t::player_lagging),
          frame_at(seconds(1))},
         seek_error_t::segment_missing,
         {},
         true,
         "FFF"},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        rig_t rig(3);
        rig.player->seek_to(seconds(1), false);
        ASSERT_EQ(describe(rig.settle()), "FFF");
        rig.player->play();
        // Queued only after the first seek has settled, so that the next step takes these answers,
        // one per stream.
        for (std::size_t i = 0; i < 3; ++i)
            rig.scripts[i]->steps.push_back(cases[c].answers[i]);
        const auto step = rig.step();
        // A step that fails has still moved the clock, from 90000 to 93000, and the error carries
        // the moved time.
        const auto at = seconds(1) + ticks(3000);
        EXPECT_EQ(rig.player->current_time(), at);
        ASSERT_EQ(error_in(step).error, cases[c].merged);
        EXPECT_EQ(error_in(step).try_here, cases[c].try_here);
        EXPECT_EQ(error_in(step).reported_at, at);
        EXPECT_TRUE(rig.player->is_playing());
        EXPECT_EQ(rig.player->is_buffering(), cases[c].buffering);
        EXPECT_EQ(describe(rig.step()), cases[c].next);
        // Lagging and buffering hold the clock for one step.
        EXPECT_EQ(rig.player->current_time(), at);
    }
}

// A stream whose segment breaks during playback holds its last frame while the clock and the
// others go on; it is sought again where it can go on, past a second broken segment, and shows
// again once the clock gets there. The break is reported once, with the stream.
TEST(multistream_player_test, a_broken_stream_holds_while_the_others_play_on) {
    // Stream 1 breaks at 93000 with a hint of 180000, the seek there fails with a hint of 270000,
    // and the seek there succeeds. The clock needs 60 steps of 3000 from 90000 to 270000, well
    // within the loop's limit of 200.
    rig_t rig(3);
    rig.player->seek_to(seconds(1), false);
    ASSERT_EQ(describe(rig.settle()), "FFF");
    rig.player->play();
    rig.scripts[1]->steps.push_back(error_of(seek_error_t::segment_broken, seconds(2)));
    rig.scripts[1]->seeks.push_back(error_of(seek_error_t::segment_broken, seconds(3)));
    time_point_t at = seconds(1);
    std::string shown;
    for (int i = 0; i < 200 && shown.find("IF") == std::string::npos; ++i) {
        const auto step = rig.step();
        at += ticks(3000);
        ASSERT_EQ(rig.player->current_time(), at) << i;
        const std::string entries = describe(step);
        ASSERT_EQ(entries.size(), 3u) << entries;
        EXPECT_EQ(entries[0], 'F') << i;
        EXPECT_EQ(entries[2], 'F') << i;
        if (entries[1] == 'I') {
            // The interval has to cover the clock's present time, although the stream's last frame
            // is older.
            const auto held = std::get<frame_interval_t>(frames_in(step)[1]);
            EXPECT_TRUE(held.contains(at)) << i;
        }
        shown += entries[1];
        // The loop drives the clock faster than real time while seeks run in the background;
        // without a pause the clock could pass 3 s before they finish.
        if (shown.back() == 'I')
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let its seeks run
    }
    ASSERT_NE(shown.find("IF"), std::string::npos) << shown;
    EXPECT_GE(at, seconds(3));
    // Playback starts only at 90000 and 270000; the failed seek at 180000 is followed by no start.
    EXPECT_EQ(rig.scripts[1]->log(), (std::vector<std::string>{"seek 90000", "start 90000", "seek 180000",
                                                               "seek 270000", "start 270000"}));
    // Taking the errors empties the list. The second broken segment, met by a seek and not by
    // playback, adds no entry, so the hint is still 2 s.
    const auto errors = rig.player->take_stream_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].stream, 1u);
    EXPECT_EQ(errors[0].error.error, seek_error_t::segment_broken);
    EXPECT_EQ(errors[0].error.try_here, seconds(2));
    EXPECT_EQ(errors[0].error.reported_at, seconds(1) + ticks(3000));
    EXPECT_TRUE(rig.player->take_stream_errors().empty());
    EXPECT_EQ(describe(rig.step()), "FFF");

    // A seek of all streams ends a broken stretch: every stream answers the new time.
    rig.scripts[0]->steps.push_back(error_of(seek_error_t::segment_broken));
    EXPECT_EQ(describe(rig.step()), "IFF");
    rig.player->seek_to(seconds(8), false);
    EXPECT_EQ(describe(rig.settle()), "FFF");
    EXPECT_EQ(describe(rig.step()), "FFF");
    // The seek ended the hold but did not discard the report of the break, which still waits to be
    // taken.
    EXPECT_EQ(rig.player->take_stream_errors().size(), 1u);
}

TEST(multistream_player_test, frames_of_a_lagging_step_wait_for_the_next_good_one) {
    rig_t rig(2);
    rig.player->seek_to(seconds(1), false);
    rig.settle();
    rig.player->play();
    const auto early = frame_at(seconds(1));
    // Stream 0 delivers its frame in a step that fails because of stream 1, and has only an
    // interval queued after it. Unless the player kept that frame, it would never be shown.
    rig.scripts[0]->steps = {early, frame_interval_t{seconds(1), ticks(3000)}};
    rig.scripts[1]->steps = {error_of(seek_error_t::player_lagging)};
    EXPECT_EQ(error_in(rig.step()).error, seek_error_t::player_lagging);
    const auto at = rig.player->current_time();
    const auto next = rig.step();
    EXPECT_EQ(rig.player->current_time(), at);
    ASSERT_EQ(describe(next), "FF");
    EXPECT_EQ(std::get<frame_ptr>(frames_in(next)[0]), early);
}

TEST(multistream_player_test, paused_steps_answer_intervals_after_a_delivery) {
    rig_t rig(2);
    // Before the first seek there is nothing to show, which is answered as lagging.
    EXPECT_EQ(error_in(rig.step()).error, seek_error_t::player_lagging);
    rig.player->seek_to(seconds(1), false);
    // A completed seek's frames come while paused.
    EXPECT_EQ(describe(rig.settle()), "FF");
    // A seek's frames are delivered once. Further paused steps answer the interval of the frame on
    // display, 3000 ticks from 1 s, and leave the clock alone.
    for (int i = 0; i < 3; ++i) {
        const auto step = rig.step();
        ASSERT_EQ(describe(step), "II");
        EXPECT_EQ(std::get<frame_interval_t>(frames_in(step)[1]),
                  (frame_interval_t{seconds(1), ticks(3000)}));
    }
    EXPECT_EQ(rig.player->current_time(), seconds(1));
    EXPECT_FALSE(rig.player->is_playing());
    EXPECT_EQ(rig.scripts[0]->log(), std::vector<std::string>{"seek 90000"});

    // A stored error is reported without its hint while paused.
    rig_t broken(1);
    broken.scripts[0]->seeks.push_back(error_of(seek_error_t::segment_broken, seconds(3)));
    broken.player->seek_to(seconds(1), false);
    const auto step = broken.settle();
    EXPECT_EQ(error_in(step).error, seek_error_t::segment_broken);
    EXPECT_EQ(error_in(step).try_here, std::nullopt);
    EXPECT_EQ(error_in(step).reported_at, std::nullopt);
}

TEST(multistream_player_test, a_seek_during_a_seek_keeps_only_the_last_time) {
    rig_t rig(2);
    // A closed gate blocks a scripted seek, so the first one is still running when the next two
    // are asked for.
    for (auto& script : rig.scripts)
        script->gate_open = false;
    rig.player->seek_to(seconds(1), false);
    rig.player->play();
    rig.player->seek_to(seconds(2), false);
    rig.player->seek_to(seconds(3), false);
    // The clock shows the last requested time at once, even though the seek to 1 s is still
    // running.
    EXPECT_EQ(rig.player->current_time(), seconds(3));
    EXPECT_EQ(error_in(rig.step()).error, seek_error_t::player_lagging);
    for (auto& script : rig.scripts)
        script->open_gate();
    const auto step = rig.settle();
    ASSERT_EQ(describe(step), "FF");
    // The seek to 2 s, 180000, was replaced before it could begin and is absent. Play was called
    // during the first seek but takes effect only after the last, hence no start at 90000.
    for (auto& script : rig.scripts)
        EXPECT_EQ(script->log(), (std::vector<std::string>{"seek 90000", "seek 270000", "start 270000"}));
}

TEST(multistream_player_test, the_end_of_a_recording) {
    // A seek at or past the end runs nothing.
    rig_t past(2);
    // Only stream 1 ends at 4 s, yet that puts the time out of range for the whole player, and
    // stream 0 is never asked.
    past.scripts[1]->end = seconds(4);
    past.player->seek_to(seconds(4), false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_in(past.step()).error, seek_error_t::out_of_range);
    EXPECT_TRUE(past.scripts[0]->log().empty());

    // A finished recording: end of stream on every step, still playing.
    rig_t finished(1);
    // The first step reaches 90000 + 3000 = 93000, exactly this end, and still shows a frame;
    // end_of_stream comes from the step after it.
    finished.scripts[0]->end = seconds(1) + ticks(3000);
    finished.player->seek_to(seconds(1), false);
    finished.settle();
    finished.player->play();
    EXPECT_EQ(describe(finished.step()), "F");
    for (int i = 0; i < 3; ++i) {
        const auto step = finished.step();
        EXPECT_EQ(error_in(step).error, seek_error_t::end_of_stream);
    }
    EXPECT_TRUE(finished.player->is_playing());
    EXPECT_EQ(error_in(finished.step()).reported_at, finished.player->current_time());

    // A live one waits at its edge until no stream buffers, then switches to playing in one step.
    rig_t live(2);
    // The step to 93000 passes this end at 92000. As the other stream is live, the answer is
    // segment_missing and buffering, where a finished recording gives end_of_stream.
    live.scripts[0]->end = seconds(1) + ticks(2000);
    live.scripts[1]->live = true;
    live.player->seek_to(seconds(1), false);
    live.settle();
    live.player->play();
    EXPECT_EQ(error_in(live.step()).error, seek_error_t::segment_missing);
    EXPECT_TRUE(live.player->is_buffering());
    // One buffering stream is enough to hold the clock for both.
    live.scripts[1]->buffering = true;
    const auto edge = live.player->current_time();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_in(live.step()).error, seek_error_t::segment_missing);
    EXPECT_EQ(live.player->current_time(), edge);
    live.scripts[1]->buffering = false;
    live.scripts[0]->end = seconds(10);
    // The step that leaves buffering shows the frames of the edge itself, so the clock must not
    // move yet; the step after it moves by 3000 again.
    EXPECT_EQ(describe(live.step()), "FF");
    EXPECT_EQ(live.player->current_time(), edge);
    EXPECT_FALSE(live.player->is_buffering());
    live.step();
    EXPECT_EQ(live.player->current_time(), edge + ticks(3000));
}

TEST(multistream_player_test, traces_name_errors_by_their_enumerators) {
    const std::string out = korvane::test::traces_while("scrubber/playback/multistream_player.hpp", [] {
        rig_t rig(1);
        rig.scripts[0]->seeks.push_back(error_of(seek_error_t::segment_broken, seconds(3)));
        rig.player->seek_to(seconds(1), false);
        rig.settle();
    });
    EXPECT_NE(out.find("seek to 90000"), std::string::npos) << out;
    // The hint of 3 s is traced in ticks: 3 × 90000 = 270000.
    EXPECT_NE(out.find("error: segment_broken hint: 270000"), std::string::npos) << out;
    EXPECT_NE(out.find("seek error: segment_broken"), std::string::npos) << out;
}

TEST(multistream_player_test, traces_name_seek_entries_channels_and_stream_ends) {
    const std::string out = korvane::test::traces_while("scrubber/playback/multistream_player.hpp", [] {
        rig_t rig(2);
        // Stream 0 keeps the script's default end, 9000000 ticks or 100 s, while 4 s is traced as
        // 360000. The last seek goes exactly to this end.
        rig.scripts[1]->end = seconds(4);
        rig.player->seek_to(seconds(1), false);
        rig.settle();
        rig.step();
        rig.player->play();
        rig.step(3000);
        rig.player->seek_to(seconds(4), false);
    });
    for (const char* text :
         {"handle_seek_done 1/2 frame ", "handle_seek_done 2/2 frame ", "channel 0 frame", "channel 1 frame",
          "stream scripted end time 9000000", "stream scripted end time 360000"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

TEST(multistream_player_test, the_clock_moves_by_delta_times_rate) {
    rig_t rig(1);
    rig.player->seek_to(seconds(1), false);
    rig.settle();
    rig.player->play();
    // At half rate a step of 3000 ticks moves the clock by 1500, from 90000 to 91500.
    rig.player->set_rate(0.5f);
    EXPECT_EQ(rig.player->rate(), 0.5f);
    rig.step(3000);
    EXPECT_EQ(rig.player->current_time(), seconds(1) + ticks(1500));
}

TEST(multistream_player_test, a_seek_that_throws_is_unknown_and_completes) {
    rig_t rig(2);
    // The exception becomes the outcome of its stream and outranks the frame of the other; it must
    // not leave the seek unfinished.
    rig.scripts[1]->throw_on_seek = true;
    rig.player->seek_to(seconds(1), false);
    EXPECT_EQ(error_in(rig.settle()).error, seek_error_t::unknown);
}

// Two sessions of eight streams seek at once, every seek blocking until all sixteen run, while
// the process-wide queue has no thread free.
TEST(multistream_player_test, two_sessions_of_eight_streams_seek_at_once) {
    // Occupies the threads of the process-wide queue until release, so a seek that needed one of
    // them could not begin.
    korvane::test::task_queue_hold_t busy;
    ASSERT_TRUE(busy.all_held);
    std::vector<std::unique_ptr<rig_t>> sessions;
    for (int k = 0; k < 2; ++k) {
        sessions.push_back(std::make_unique<rig_t>(8));
        for (auto& script : sessions.back()->scripts)
            script->gate_open = false;
    }
    for (auto& session : sessions)
        session->player->seek_to(seconds(1), false);
    // A scripted stream logs its call before it waits at the gate, so an entry means a running
    // seek. If the 2 × 8 seeks ran one after another, the first would block the rest and this
    // would time out.
    const bool all_running = within(std::chrono::seconds(10), [&] {
        for (auto& session : sessions)
            for (auto& script : session->scripts)
                if (script->log().empty())
                    return false;
        return true;
    });
    // The gates open before the result is checked, so a failed check cannot leave seeks blocked
    // while the players are destroyed.
    for (auto& session : sessions)
        for (auto& script : session->scripts)
            script->open_gate();
    EXPECT_TRUE(all_running);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
        return !sessions[0]->player->is_seeking() && !sessions[1]->player->is_seeking();
    }));
    for (auto& session : sessions)
        EXPECT_EQ(describe(session->step()), "FFFFFFFF");
    busy.release();
}

TEST(multistream_player_test, destruction_waits_for_a_running_seek) {
    rig_t rig(3);
    for (auto& script : rig.scripts)
        script->gate_open = false;
    rig.player->seek_to(seconds(1), false);
    rig.player->seek_to(seconds(2), false);
    // The reset below blocks this thread until the seeks are done, so another thread has to open
    // the gates.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (auto& script : rig.scripts)
            script->open_gate();
    });
    rig.player.reset();
    opener.join();
    // The seek to 2 s was asked for while the first was blocked; it is not dropped, and
    // destruction waits for both.
    for (auto& script : rig.scripts)
        EXPECT_EQ(script->log(), (std::vector<std::string>{"seek 90000", "seek 180000"}));
}

// Real stream players over recorded segments, with the real decoder.
class multistream_real_test : public decode_test::device_test {
protected:
    using real_player_t = multistream_player_t<VkDescriptorImageInfo>;
    using memory_provider_t = korvane::test::memory_segment_provider_t;

    // Segments are added in order with equal lengths, so segment i starts at i times
    // segment_length, and index 1 in the tests below is the second one.
    static memory_provider_t stream_of(const std::string& stream) {
        memory_provider_t provider(stream);
        for (std::size_t i = 0; i < segment_test::segment_count; ++i)
            provider.add(segment_test::segment_length, segment_test::read_segment(stream, i));
        return provider;
    }

    // Keeps the order of the sources, so entry k of a step belongs to sources[k].
    std::unique_ptr<real_player_t> make(const std::vector<memory_provider_t>& sources) {
        std::vector<segment_provider_t> providers;
        for (const auto& source : sources)
            providers.push_back(source.provider());
        return std::make_unique<real_player_t>(std::move(providers), seconds(2),
                                               multistream_player_config_t{10, 2, 5, 10}, context());
    }
};

TEST_F(multistream_real_test, streams_play_in_order_after_a_parallel_seek) {
    const std::vector<memory_provider_t> sources = {stream_of("h264_bf0"), stream_of("h264_bf2"),
                                                    stream_of("h265_bf0")};
    auto player = make(sources);
    player->seek_to(seconds(1), false);
    player->play();
    std::vector<std::vector<time_point_t>> starts(sources.size());
    // If the clock never stood still, 100 steps of 1500 ticks would take it from 90000 to 240000.
    // The later check asks only for more than 180000, which leaves room for lagging steps.
    for (int i = 0; i < 100; ++i) {
        const auto step = player->frame_after_time(ticks(1500), true, ticks(0));
        if (const auto* error = std::get_if<playback_error_t>(&step)) {
            ASSERT_EQ(error->error, seek_error_t::player_lagging) << i;
            continue;
        }
        const auto& frames = std::get<real_player_t::frames_type>(step);
        ASSERT_EQ(frames.size(), sources.size());
        // An interval means the frame on display still holds, so only new frames are recorded.
        // Their starts must rise strictly, with none repeated or out of order.
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (const auto* frame = std::get_if<real_player_t::frame_ptr>(&frames[k]))
                starts[k].push_back((*frame)->mapped_interval().start);
    }
    EXPECT_GT(player->current_time(), seconds(2));
    for (std::size_t k = 0; k < starts.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_GT(starts[k].size(), 10u);
        for (std::size_t i = 1; i < starts[k].size(); ++i)
            EXPECT_LT(starts[k][i - 1], starts[k][i]) << i;
    }

    // Destroyed during a seek: waits for it.
    player->seek_to(seconds(3), true);
    player.reset();
}

// Four streams play through a segment of one of them that does not parse: the other three and
// the clock advance every refresh, and the broken one is back at its next segment.
TEST_F(multistream_real_test, one_broken_stream_does_not_stop_the_others) {
    std::vector<memory_provider_t> sources;
    for (const auto& stream : segment_test::streams)
        sources.push_back(stream_of(stream));
    constexpr std::size_t broken = 2;
    // The first segment, where the seek to 1 s lands, stays intact, so playback begins with a
    // frame in each stream.
    sources[broken].set_bytes(1, "not a segment");
    auto player = make(sources);
    player->seek_to(seconds(1), false);
    player->play();
    // A step of length zero collects the seek's frames without moving the clock, so the loop
    // begins at 1 s.
    const auto first = player->frame_after_time(ticks(0), true, ticks(0));
    ASSERT_TRUE(std::holds_alternative<real_player_t::frames_type>(first));
    const auto step_length = segment_test::frame_length;
    // Lies before any frame of the recording, so a first frame that starts at 0 would also count
    // as newer.
    std::vector<time_point_t> last(sources.size(), time_point_t(-1));
    std::string held;
    for (int i = 0; player->current_time() + step_length < seconds(6); ++i) {
        SCOPED_TRACE(i);
        const auto before = player->current_time();
        const auto step = player->frame_after_time(step_length, true, ticks(0));
        ASSERT_TRUE(std::holds_alternative<real_player_t::frames_type>(step))
            << enum_name(std::get<playback_error_t>(step).error);
        EXPECT_EQ(player->current_time(), before + step_length);
        const auto& frames = std::get<real_player_t::frames_type>(step);
        ASSERT_EQ(frames.size(), sources.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto* frame = std::get_if<real_player_t::frame_ptr>(&frames[k]);
            // The broken stream only adds its letter to the string checked after the loop; the
            // others must bring a newer frame in each step.
            if (k == broken) {
                held += frame ? 'F' : 'I';
                continue;
            }
            ASSERT_TRUE(frame) << k;
            EXPECT_GT((*frame)->mapped_interval().start, last[k]) << k;
            last[k] = (*frame)->mapped_interval().start;
        }
        if (held.back() == 'I')
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // its seek runs meanwhile
    }
    // Held from the broken segment on, shown again from the next one.
    const auto from = held.find('I');
    ASSERT_NE(from, std::string::npos) << held;
    EXPECT_EQ(held.find_first_not_of('F'), from);
    const auto back = held.find('F', from);
    ASSERT_NE(back, std::string::npos) << held;
    EXPECT_EQ(held.find('I', back), std::string::npos) << held;
    const auto errors = player->take_stream_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].stream, broken);
    // The resume time is the end of the broken segment, where the intact one after it begins.
    EXPECT_EQ(errors[0].error.try_here, seconds(4));
}

// Seeks and playback of real streams need no thread of the process-wide queue.
TEST_F(multistream_real_test, streams_seek_and_play_while_the_task_queue_is_busy) {
    const std::vector<memory_provider_t> sources = {stream_of("h264_bf0"), stream_of("h265_bf2")};
    auto player = make(sources);
    korvane::test::task_queue_hold_t busy;
    ASSERT_TRUE(busy.all_held);
    player->seek_to(seconds(1), false);
    player->play();
    int frames = 0;
    // Each call plays one step, so playback advances at polling speed. Steps that answer an error
    // are simply tried again, and only those with frames count towards the 20.
    const bool played = within(std::chrono::seconds(20), [&] {
        const auto step = player->frame_after_time(segment_test::frame_length, false, ticks(0));
        if (std::holds_alternative<real_player_t::frames_type>(step))
            ++frames;
        return frames >= 20;
    });
    busy.release();
    EXPECT_TRUE(played);
    EXPECT_GT(player->current_time(), seconds(2));
}

TEST_F(multistream_real_test, at_most_ten_streams_have_a_decoder) {
    // The player of ten is a temporary, destroyed before eleven are tried, so the two attempts do
    // not add up.
    const std::vector<memory_provider_t> ten(10, stream_of("h264_bf0"));
    EXPECT_NO_THROW(make(ten));
    const std::vector<memory_provider_t> eleven(11, stream_of("h264_bf0"));
    try {
        make(eleven);
        ADD_FAILURE() << "eleven streams built";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "no scrubber implementation available");
    }
}

// A stream whose decoder has no session at the seek's time is sought again at that time; one
// whose segment does not parse answers where to resume, the segment's end, and is not.
TEST_F(multistream_real_test, a_lost_session_is_sought_again_and_a_broken_segment_skipped) {
    for (const auto& c : segment_test::failing_segments(1)) {
        SCOPED_TRACE(c.name);
        auto source = stream_of(segment_test::streams.front());
        source.set_bytes(1, c.bytes);
        auto player = make({source});
        // Five frames into segment 1, the one whose bytes are replaced, so the seek cannot avoid
        // it.
        const auto t = segment_test::segment_length + ticks(5 * segment_test::frame_length.count());
        std::optional<real_player_t::playback_outcome_t> step;
        const std::string out = korvane::test::traces_while("playback/multistream_player.hpp", [&] {
            player->seek_to(t, false);
            player->play();
            // The step must meet the finished seek, or it would answer lagging and not the error
            // under test.
            while (player->is_seeking())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step = player->frame_after_time(ticks(0), false, ticks(0));
            // The step itself may begin a retry. Waiting for it inside the capture keeps its trace
            // from being missed.
            while (player->is_seeking())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const auto& error = std::get<playback_error_t>(*step);
        EXPECT_EQ(error.error, c.error);
        EXPECT_EQ(error.try_here, c.try_here);
        // Counts the seeks begun at t. With a resume time there is one, since the broken segment
        // is not tried again; without one there are two, the first attempt and its retry.
        std::size_t seeks = 0;
        const std::string begun = "beginning seek to " + to_text(t);
        for (auto at = out.find(begun); at != std::string::npos; at = out.find(begun, at + 1))
            ++seeks;
        EXPECT_EQ(seeks, c.try_here ? 1u : 2u) << out;
        // Neither the step of length zero nor the resume hint moves the clock; going there is left
        // to the caller.
        EXPECT_EQ(player->current_time(), t);
    }
}

} // namespace
