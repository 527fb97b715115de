#pragma once

// A thread that is joined when its owner lets it go, so no owner can leave one running.

#include <thread>

namespace korvane {

using jthread = std::jthread;

} // namespace korvane
