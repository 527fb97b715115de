#pragma once

// A recording's "start_timestamp_utc" as a time point: "YYYY-MM-DD", "T" or a blank,
// "hh:mm:ss", an optional fraction of 1 to 6 digits, and an optional zone: "Z", or a sign with
// "hh:mm", "hhmm" or "hh". Without a zone the time is UTC.

#include "videotools/my_rtsp/timing.hpp"

#include <optional>
#include <string_view>

// None for a text off that form, and for a date that is no Gregorian calendar day from the year
// 1400 on.
std::optional<my_rtsp::system_time_t> timepoint_from_string(std::string_view text);
