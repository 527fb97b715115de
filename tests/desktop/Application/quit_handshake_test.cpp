// The quit handshake's states on the manual clock, and termination signals reaching it.

#include "desktop/Application/QuitHandshake.hpp"
#include "desktop/Application/TerminationSignals.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "src/Classes/qt_wait.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

using State = QuitHandshake::State;
using Reply = QuitHandshake::Reply;

// Counts what the window side would see.
struct quit_rig_t {
    // Declared ahead of the handshake built on it, so the handshake is destroyed first.
    platform::manual_main_queue_t queue;
    QuitHandshake handshake{queue};
    int hides = 0;
    int teardowns = 0;
    int confirms = 0;
    std::vector<Reply> replies;

    quit_rig_t() {
        // The slots capture this, so the rig has to stay where it was built; each case makes its
        // own as a local.
        QObject::connect(&handshake, &QuitHandshake::hide_windows, [this] { ++hides; });
        QObject::connect(&handshake, &QuitHandshake::teardown, [this] {
            // The teardown runs before the quit is confirmed, with the windows already hidden.
            EXPECT_EQ(confirms, 0);
            // Exactly one hide: a teardown ahead of the hide fails here, and so does one after a
            // repeated hide.
            EXPECT_EQ(hides, 1);
            ++teardowns;
        });
        QObject::connect(&handshake, &QuitHandshake::quit_confirmed, [this] { ++confirms; });
    }
};

// The label goes into the failure trace. The action takes the rig as an argument, so one shared
// step can serve many cases and appear twice in the same case.
struct step_t {
    const char* what;
    std::function<void(quit_rig_t&)> act;
};

// The one step that stores a reply, so cases built from the other steps expect an empty list.
const step_t request{"request", [](quit_rig_t& r) { r.replies.push_back(r.handshake.request_quit()); }};
const step_t quit_command{"quit command", [](quit_rig_t& r) { r.handshake.quit(); }};
const step_t last_window{"last window closed", [](quit_rig_t& r) { r.handshake.last_window_closed(); }};
// Hands the number straight to the handshake without raising a signal; real delivery is covered by
// the TerminationSignals tests below.
const step_t signal_term{"SIGTERM", [](quit_rig_t& r) { r.handshake.termination_signal(SIGTERM); }};
// The manual queue runs its work when told to. A case without this step therefore ends with the
// teardown still queued.
const step_t run_queue{"queue runs", [](quit_rig_t& r) { r.queue.run_due(); }};

// The expected values describe the rig after the last step, not after each one.
struct quit_case_t {
    const char* name;
    std::vector<step_t> steps;
    State state;
    std::vector<Reply> replies;
    // The table fills these by position, so their order must match the numbers in its rows.
    int hides, teardowns, confirms;
    std::size_t queued;
};

TEST(QuitHandshake, OneTeardownWhoeverAsksAndHowOften) {
    // In the case of a request after completion, the first request hides and answers
    // terminate_later, the queue run brings one teardown and one confirmation, and the second
    // request answers terminate_now with another confirmation. That gives 1 hide, 1 teardown and 2
    // confirmations.
    const std::vector<quit_case_t> cases = {
        {"nothing asked", {}, State::idle, {}, 0, 0, 0, 0},
        {"a request hides and queues, deferring",
         {request},
         State::pending,
         {Reply::terminate_later},
         1,
         0,
         0,
         1},
        {"the queued teardown completes the quit",
         {request, run_queue},
         State::complete,
         {Reply::terminate_later},
         1,
         1,
         1,
         0},
        {"a second request while pending changes nothing",
         {request, request},
         State::pending,
         {Reply::terminate_later, Reply::terminate_later},
         1,
         0,
         0,
         1},
        {"menu then window then signal while pending: one teardown",
         {quit_command, last_window, signal_term, run_queue},
         State::complete,
         {},
         1,
         1,
         1,
         0},
        {"a request after completion is granted at once",
         {request, run_queue, request},
         State::complete,
         {Reply::terminate_later, Reply::terminate_now},
         1,
         1,
         2,
         0},
        {"the last window closing quits", {last_window, run_queue}, State::complete, {}, 1, 1, 1, 0},
        {"a termination signal quits", {signal_term, run_queue}, State::complete, {}, 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so counts and state start from nothing.
        quit_rig_t rig;
        std::string path;
        for (const auto& step : c.steps) {
            step.act(rig);
            path += std::string(step.what) + "; ";
        }
        // For the completing case the trace ends in "(request; queue runs; )".
        SCOPED_TRACE(std::string(c.name) + " (" + path + ")");
        EXPECT_EQ(rig.handshake.state(), c.state);
        EXPECT_EQ(rig.replies, c.replies);
        EXPECT_EQ(rig.hides, c.hides);
        EXPECT_EQ(rig.teardowns, c.teardowns);
        EXPECT_EQ(rig.confirms, c.confirms);
        // Catches a teardown queued twice: two requests while pending must leave 1 entry, not 2.
        EXPECT_EQ(rig.queue.pending(), c.queued);
    }
}

TEST(QuitHandshake, TeardownQueuedAfterTheRequestReturns) {
    quit_rig_t rig;
    EXPECT_EQ(rig.handshake.request_quit(), Reply::terminate_later);
    EXPECT_EQ(rig.hides, 1);
    // Would already be 1 if the teardown ran inside request_quit, before the caller had its reply.
    EXPECT_EQ(rig.teardowns, 0);
    rig.queue.run_due();
    EXPECT_EQ(rig.teardowns, 1);
}

TEST(QuitHandshake, AHandshakeGoneBeforeItsTeardownLeavesTheQueueHarmless) {
    platform::manual_main_queue_t queue;
    {
        // Lives in an inner scope, so it is destroyed while the queue outside still holds its
        // teardown.
        QuitHandshake handshake(queue);
        handshake.request_quit();
    }
    // Runs what the dead handshake left behind, which must not reach into it.
    queue.run_due();
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(TerminationSignals, EachOfTermIntAndHupReachesTheEventLoopAsARequest) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Made anew in each round and gone at its end, since a second watcher beside a living one
        // is refused (see the next test).
        TerminationSignals signals;
        platform::manual_main_queue_t queue;
        QuitHandshake handshake(queue);
        std::vector<int> seen;
        QObject::connect(&signals, &TerminationSignals::received,
                         [&](int number) { seen.push_back(number); });
        // Connected in the same thread, so both slots run during one emission: once seen is
        // filled, the handshake has been told too.
        QObject::connect(&signals, &TerminationSignals::received, &handshake,
                         &QuitHandshake::termination_signal);
        // The watcher must be alive by now, because the default action of these three signals
        // would end the test process.
        ASSERT_EQ(std::raise(signal), 0);
        ASSERT_TRUE(korvane::test::eventually_with_events([&] { return !seen.empty(); }))
            << "signal " << signal;
        // One raise gives one report, carrying its own number.
        EXPECT_EQ(seen, std::vector<int>{signal});
        // Pending and not complete, as nothing runs the manual queue here.
        EXPECT_EQ(handshake.state(), State::pending);
    }
}

TEST(TerminationSignals, ASecondWatcherIsRefusedAndTheEndRestoresTheDisposition) {
    // A null new action makes sigaction only read the current one.
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        TerminationSignals signals;
        EXPECT_THROW(TerminationSignals again, std::logic_error);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // With the first watcher gone another can be made; an exception here would fail the test.
    TerminationSignals later;
}

} // namespace
