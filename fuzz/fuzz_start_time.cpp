// A recording's start time from any text: none, or a time whose UTC form, printed with
// microseconds, reads back as the same time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "Classes/LiveStartTime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto time = timepoint_from_string(text);
    if (!time)
        return 0;
    const auto days = std::chrono::floor<std::chrono::days>(*time);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss clock(*time - days);
    const int year = static_cast<int>(date.year());
    // An offset or hours past 23 may carry the time out of the years the form can write.
    if (year < 1400 || year > 9999)
        return 0;
    char printed[64];
    std::snprintf(printed, sizeof printed, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    const auto again = timepoint_from_string(printed);
    if (!again || *again != *time)
        __builtin_trap();
    return 0;
}
