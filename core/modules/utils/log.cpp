/*
 * Turns each message into one finished block of stamped lines, then writes it to standard error in
 * a single locked step. Formatting happens before the lock is taken, so threads wait only for the
 * output itself. The stamp comes from shifting the UTC time by the local offset and printing the
 * result as calendar fields.
 */
#include "utils/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <boost/format.hpp>

namespace korvane {

namespace {

std::mutex& log_mutex() {
    // A local static is set up on first use, so logging also works while other static objects are
    // still being constructed.
    static std::mutex mutex;
    return mutex;
}

// Local minus UTC at the given instant, in seconds.
long utc_offset_seconds(std::time_t at) {
    std::tm local{};
    // When the local time cannot be determined, the offset is 0 and times come out as UTC.
    if (!localtime_r(&at, &local))
        return 0;
    return local.tm_gmtoff;
}

std::time_t whole_seconds(log_time_point_t time) {
    // Floor rather than truncation: half a second before 1970 belongs to second -1, not 0.
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

std::string write_block(const std::string& text) {
    const std::string stamp =
        to_string(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    std::string block;
    block.reserve(text.size() + stamp.size() + 4);
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // Each pass emits one line. "a\nb" gives two stamped lines, "a\n" gives "a" and a line
        // with the stamp alone, and an empty message still gives one line.
        block += stamp;
        block += ": ";
        block.append(text, start, end == std::string::npos ? std::string::npos : end - start);
        block += '\n';
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    {
        std::lock_guard lock(log_mutex());
        std::fwrite(block.data(), 1, block.size(), stderr);
        std::fflush(stderr);
    }
    return block;
}

} // namespace

std::string log_message(const char* message) {
    return write_block(message ? message : "");
}

std::string log_message(const std::string& message) {
    return write_block(message);
}

std::string log_message(const boost::format& message) {
    std::string text;
    try {
        // str() can throw, for instance when arguments are missing; the log then gets a line with
        // the reason instead of the caller getting the exception.
        text = message.str();
    } catch (const std::exception& e) {
        return write_block(std::string("error evaluating log expression: ") + e.what());
    }
    return write_block(text);
}

boost::posix_time::ptime get_ptime(log_time_point_t time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // The offset is added to the UTC count, so the resulting ptime holds local fields but carries
    // no zone itself.
    const long long offset_us = static_cast<long long>(utc_offset_seconds(whole_seconds(time))) * 1000000;
    return epoch + boost::posix_time::microseconds(time.time_since_epoch().count() + offset_us);
}

std::string to_string(log_time_point_t time) {
    const long long offset_us = static_cast<long long>(utc_offset_seconds(whole_seconds(time))) * 1000000;
    const auto local = get_ptime(time);
    const auto date = local.date();
    const auto tod = local.time_of_day();
    // Ticks to microseconds, whatever resolution the date library was built with; the division by
    // 1000 below then cuts 123987 to 123 milliseconds.
    const long long frac_us =
        tod.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second();
    char text[64];
    // The sign is chosen apart from the hours, because those are truncated from the absolute
    // value: -12600 s prints "-3", and -1800 s prints "-0" instead of losing its sign.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s%d", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(tod.hours()),
                  static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()),
                  static_cast<int>(frac_us / 1000), offset_us < -999999 ? "-" : "+",
                  static_cast<int>(std::llabs(offset_us) / 3600000000LL));
    return text;
}

} // namespace korvane

#if defined(__SANITIZE_THREAD__)
// libstdc++ fills the character cache of std::ctype<char>::narrow lazily from any thread, storing
// the same byte; every boost::format parse goes through it.
extern "C" const char* __tsan_default_suppressions() {
    // The sanitizer's runtime finds this function by its unmangled name, hence the C linkage.
    return "race:std::ctype<char>::narrow\n";
}
#endif
