#pragma once

// What the trace points of one source file write to standard error while some steps run.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "utils/trace.hpp"

namespace korvane::test {

// `file` is the end of the source's path ("scrubber/playback/stream_player.cpp"), `function` narrows the
// points to one function ("" for all of them); they are switched off again afterwards.
inline std::string traces_while(const char* file, const std::function<void()>& steps,
                                const char* function = "") {
    const trace2_flag_selector_t selector{file, function, 0xffffffffu, 0, 0xffffffffu};
    trace2::set_flags(selector, true);
    testing::internal::CaptureStderr();
    steps();
    std::string out = testing::internal::GetCapturedStderr();
    trace2::set_flags(selector, false);
    return out;
}

} // namespace korvane::test
