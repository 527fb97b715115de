/*
 * Checks timestamps, the lines built by log_message and the escaping done by printable. Timestamps
 * use the process's time zone, so those tests set TZ through time_zone_t first and get the old
 * value back when it goes out of scope. log_message both writes to stderr and returns what it
 * wrote, so the tests can compare the two and cut the varying timestamp off at the first ": ".
 */
#include "utils/log.hpp"

#include "utils/to_text.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <gtest/gtest.h>

namespace {

// Sets TZ for the test's duration and restores the previous value.
class time_zone_t {
public:
    explicit time_zone_t(const char* zone) {
        // Copied before setenv runs, because that call may change the string getenv points to.
        if (const char* old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", zone, 1);
        // The C library works with an already parsed zone; tzset makes it read TZ again.
        tzset();
    }
    ~time_zone_t() {
        if (_old)
            setenv("TZ", _old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set, which the destructor must tell apart from a TZ set to an empty
    // text.
    std::optional<std::string> _old;
};

korvane::log_time_point_t utc(int y, int mo, int d, int h, int mi, int s, int us) {
    using namespace std::chrono;
    const sys_days day = year{y} / mo / d;
    return time_point_cast<microseconds>(day + hours{h} + minutes{mi} + seconds{s} + microseconds{us});
}

} // namespace

TEST(LogTimestamp, PrintsLocalTimeWithTheOffsetInForceAtThatInstant) {
    struct case_t {
        const char* zone;
        korvane::log_time_point_t time;
        const char* text;
    };
    // Milliseconds are cut, not rounded: 7999 us prints as .007. The offset shows whole hours, so
    // +5:30 prints as +5. POSIX zone strings count positive west of UTC: <-0030>+0:30 lies half an
    // hour behind, and its offset keeps the sign as -0.
    const std::vector<case_t> cases = {
        {"UTC", utc(2024, 3, 10, 22, 15, 42, 7999), "2024-03-10T22:15:42.007+0"},
        {"Europe/Berlin", utc(2024, 5, 1, 12, 3, 7, 123456), "2024-05-01T14:03:07.123+2"},
        // Winter time in the same zone, whatever the season of the test run.
        {"Europe/Berlin", utc(2024, 1, 15, 12, 0, 0, 0), "2024-01-15T13:00:00.000+1"},
        {"Asia/Kolkata", utc(2024, 5, 1, 12, 3, 7, 999999), "2024-05-01T17:33:07.999+5"},
        {"America/New_York", utc(2024, 1, 15, 14, 0, 0, 0), "2024-01-15T09:00:00.000-5"},
        {"America/New_York", utc(2024, 7, 15, 14, 0, 0, 0), "2024-07-15T10:00:00.000-4"},
        // Across a date line backwards: the local date is the previous day.
        {"America/New_York", utc(2024, 1, 1, 2, 0, 0, 0), "2023-12-31T21:00:00.000-5"},
        {"<-0030>+0:30", utc(2024, 1, 1, 0, 0, 0, 0), "2023-12-31T23:30:00.000-0"},
        {"<+0030>-0:30", utc(2024, 1, 1, 0, 0, 0, 0), "2024-01-01T00:30:00.000+0"},
    };
    for (const auto& c : cases) {
        time_zone_t zone(c.zone);
        EXPECT_EQ(korvane::to_string(c.time), c.text) << c.zone;
    }
}

TEST(LogTimestamp, ClockResolutionIsTruncated) {
    time_zone_t zone("UTC");
    // 7999 us plus 999 ns is one nanosecond short of 8000 us, so rounding to microseconds would
    // show as 8000.
    const auto time =
        std::chrono::system_clock::time_point(utc(2024, 3, 10, 22, 15, 42, 7999).time_since_epoch()) +
        std::chrono::nanoseconds(999);
    EXPECT_EQ(korvane::to_string(time), "2024-03-10T22:15:42.007+0");
    EXPECT_EQ(korvane::get_ptime(time).time_of_day().fractional_seconds(), 7999);
}

TEST(LogTimestamp, GetPtimeIsLocalTime) {
    time_zone_t zone("Asia/Kolkata");
    EXPECT_EQ(korvane::get_ptime(utc(2024, 5, 1, 12, 3, 7, 250)),
              boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1),
                                       boost::posix_time::time_duration(17, 33, 7) +
                                           boost::posix_time::microseconds(250)));
}

TEST(LogMessage, EveryPieceGetsTheSameTimestampPrefix) {
    struct case_t {
        std::string message;
        std::vector<std::string> pieces;
    };
    // A newline separates pieces rather than ending them, so "ends\n" yields a second, empty piece
    // and an empty message still yields one line.
    const std::vector<case_t> cases = {
        {"one", {"one"}},
        {"first\nsecond", {"first", "second"}},
        {"ends\n", {"ends", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const std::string block = korvane::log_message(c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), block);
        // The time has colons but none followed by a space, so the first ": " ends the stamp.
        // Rebuilding the block with it shows that one timestamp serves the whole message.
        const std::string stamp = block.substr(0, block.find(": "));
        std::string expected;
        for (const auto& piece : c.pieces)
            expected += stamp + ": " + piece + "\n";
        EXPECT_EQ(block, expected) << c.message;
    }
}

TEST(LogMessage, MessageKindsAndFailingFormat) {
    testing::internal::CaptureStderr();
    const std::string c_text = korvane::log_message("c text");
    const std::string format = korvane::log_message(boost::format("%s=%d") % "n" % 3);
    // One argument for two placeholders makes boost::format throw when its text is built;
    // log_message reports that error in place of the message and lets no exception out.
    const std::string failing = korvane::log_message(boost::format("%s %s") % "one");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c_text.substr(c_text.find(": ")), ": c text\n");
    EXPECT_EQ(format.substr(format.find(": ")), ": n=3\n");
    EXPECT_NE(failing.find(": error evaluating log expression: "), std::string::npos) << failing;
}

namespace {

TEST(PrintableText, EscapesWhatCouldBreakALogLine) {
    struct case_t {
        std::string text;
        std::string printed;
    };
    // UTF-8 bytes pass through, and a backslash is doubled so that a real one cannot be mistaken
    // for an escape. The explicit length 8 keeps the text beyond the NUL.
    const std::vector<case_t> cases{
        {"plain text, UTF-8 \xc3\xa9 kept", "plain text, UTF-8 \xc3\xa9 kept"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"tab\tand \x1b[31mcolour", "tab\\tand \\x1b[31mcolour"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::printable(c.text), c.printed) << c.printed;
}

} // namespace
