#pragma once

// Owners of the platform's media objects.

#include "platform/core_media/format_description.hpp"
#include "platform/core_media/sample_buffer.hpp"
#include "utils/osx/CFGuard.hpp"

namespace korvane {

using format_description_guard_t =
    CFGuard<platform::media::ref_traits_t<platform::media::format_description_t>>;
using sample_buffer_guard_t = CFGuard<platform::media::ref_traits_t<platform::media::sample_buffer_t>>;
using block_buffer_guard_t = CFGuard<platform::media::ref_traits_t<platform::media::block_buffer_t>>;

} // namespace korvane
