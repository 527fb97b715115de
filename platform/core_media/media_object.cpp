/*
 * Holds one waiting status for each media call and thread; inject_failure sets it, replacing one
 * still waiting, and take_injected_failure returns and clears it.
 */
#include "platform/core_media/media_object.hpp"

#include <array>
#include <optional>

namespace platform::media {

namespace {
// One slot for each media_call_t value; at() throws for a value beyond them.
thread_local std::array<std::optional<status_t>, 5> injected;
}

void inject_failure(media_call_t call, status_t status) {
    injected.at(static_cast<std::size_t>(call)) = status;
}

status_t detail::take_injected_failure(media_call_t call) {
    auto& slot = injected.at(static_cast<std::size_t>(call));
    const status_t status = slot.value_or(status_ok);
    slot.reset();
    return status;
}

} // namespace platform::media
