#pragma once

// Timestamped log lines on standard error. Every line of one message carries the same timestamp;
// one process-wide mutex keeps the lines of concurrent messages from interleaving.

#include <chrono>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format/format_fwd.hpp>

namespace korvane {

using log_time_point_t = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Writes the message, prefixed on every line by "<timestamp>: ", and returns the text written.
std::string log_message(const char* message);
std::string log_message(const std::string& message);
std::string log_message(const boost::format& message);

// The time point as local date and time, by the UTC offset in force at that instant.
boost::posix_time::ptime get_ptime(log_time_point_t time);

// The log timestamp, e.g. "2024-05-01T14:03:07.123+2" (offset in whole hours, truncated).
std::string to_string(log_time_point_t time);

// The same for the clock's own resolution, truncated to microseconds.
inline boost::posix_time::ptime get_ptime(std::chrono::system_clock::time_point time) {
    return get_ptime(std::chrono::floor<std::chrono::microseconds>(time));
}
inline std::string to_string(std::chrono::system_clock::time_point time) {
    return to_string(std::chrono::floor<std::chrono::microseconds>(time));
}

} // namespace korvane
