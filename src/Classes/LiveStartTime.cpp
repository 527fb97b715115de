/*
 * Turns a timestamp text into a UTC time point. One regex match settles the form and splits the
 * text into digit groups; these become a calendar date, a time of day and a zone offset, which the
 * last line combines.
 */
#include "Classes/LiveStartTime.hpp"

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

namespace {

// Longer texts cannot match; the regex is never run over them.
constexpr std::size_t longest_form = 40;

// Does no checking of its own: the pattern lets only short runs of digits get here. An unmatched
// group reads as an empty string and gives 0.
std::int64_t number(const std::csub_match& group) {
    std::int64_t value = 0;
    for (const char c : group.str())
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

std::optional<my_rtsp::system_time_t> timepoint_from_string(std::string_view text) {
    static const std::regex form(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T|\s)([0-9]{2}):([0-9]{2}):([0-9]{2}))"
        R"((?:\.([0-9]{1,6}))?(?:([+-])(?:(?:([0-9]{2}):([0-9]{2}))|([0-9]{4})|([0-9]{2}))|Z)?)");
    if (text.size() > longest_form)
        return std::nullopt;
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, form))
        return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(number(m[1]))),
                                           std::chrono::month(static_cast<unsigned>(number(m[2]))),
                                           std::chrono::day(static_cast<unsigned>(number(m[3])))};
    // The pattern accepts any two digits, so 2023-02-30 gets this far and is turned away by ok().
    if (!date.ok() || date.year() < std::chrono::year(1400))
        return std::nullopt;

    using std::chrono::microseconds;
    microseconds fraction{0};
    if (m[7].matched) {
        auto value = number(m[7]);
        // Pads to microseconds: ".25" is read as 25 and multiplied by 10 four times, giving
        // 250000.
        for (auto digits = m[7].length(); digits < 6; ++digits)
            value *= 10;
        fraction = microseconds(value);
    }
    // At most one of the three spellings matches; "0530" reads as 530, which splits into 5 hours
    // and 30 minutes.
    std::chrono::minutes offset{0};
    if (m[9].matched)
        offset = std::chrono::hours(number(m[9])) + std::chrono::minutes(number(m[10]));
    else if (m[11].matched)
        offset = std::chrono::hours(number(m[11]) / 100) + std::chrono::minutes(number(m[11]) % 100);
    else if (m[12].matched)
        offset = std::chrono::hours(number(m[12]));
    if (m[8].matched && m[8].str() == "-")
        offset = -offset;

    const auto time = std::chrono::hours(number(m[4])) + std::chrono::minutes(number(m[5])) +
                      std::chrono::seconds(number(m[6])) + fraction;
    // Subtracting the offset leads back to UTC: 12:00 at +02:00 becomes 10:00.
    return my_rtsp::system_time_t(std::chrono::sys_days(date).time_since_epoch() + time - offset);
}
