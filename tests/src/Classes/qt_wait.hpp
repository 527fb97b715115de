#pragma once

// Bounded waits that keep the main thread's event loop running, so queued tasks and signals
// arrive meanwhile.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace korvane::test {

// Whether the predicate held before the time was up.
inline bool eventually_with_events(const std::function<bool()>& predicate,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for that long.
inline void run_events_for(std::chrono::milliseconds duration) {
    eventually_with_events([] { return false; }, duration);
}

} // namespace korvane::test
