#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "schemas/m3u8_reader.hpp"
#include "support/io_thread.hpp"
#include "support/scratch_dir.hpp"

using korvane::byte_range_t;
using korvane::m3u8_callbacks_t;
using korvane::m3u8_read_state_t;
using korvane::m3u8_reader_t;
using korvane::m3u8_segment_info_t;
using korvane::read_m3u8;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;
using namespace std::chrono_literals;

namespace {

// What one pass reported.
struct pass_t {
    int headers = 0;
    std::optional<std::int64_t> past_edit_count;
    std::vector<m3u8_segment_info_t> segments;
    bool ended = false;
    m3u8_read_state_t state;
};

pass_t pass(const std::filesystem::path& file, m3u8_read_state_t state = {}) {
    pass_t result;
    m3u8_callbacks_t callbacks;
    callbacks.on_header = [&](const korvane::m3u8_header_info_t& h) {
        ++result.headers;
        result.past_edit_count = h.past_edit_count;
    };
    callbacks.on_segment = [&](const m3u8_segment_info_t& s) { result.segments.push_back(s); };
    callbacks.on_end = [&] { result.ended = true; };
    result.state = read_m3u8(file, callbacks, state);
    return result;
}

const std::string header = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
std::string entry(const std::string& duration, const std::string& path) {
    return "#EXTINF:" + duration + ",\n" + path + "\n";
}

// The owner's reports, waited for with a bound.
struct reports_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, std::size_t>> queue;

    m3u8_reader_t::callback_t callback() {
        return [this](std::size_t a, std::size_t b) {
            std::lock_guard lock(mutex);
            queue.emplace_back(a, b);
            changed.notify_all();
        };
    }
    std::optional<std::pair<std::size_t, std::size_t>> next(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, limit, [&] { return !queue.empty(); }))
            return std::nullopt;
        auto front = queue.front();
        queue.pop_front();
        return front;
    }
};

using report_t = std::optional<std::pair<std::size_t, std::size_t>>;
report_t report(std::size_t a, std::size_t b) {
    return std::make_pair(a, b);
}

bool wait_done(m3u8_reader_t& reader) {
    auto done = std::async(std::launch::async, [&] { reader.wait(); });
    return done.wait_for(20s) == std::future_status::ready;
}

} // namespace

// Each line stands between a pending "#EXTINF:5.000," and a URI line "uri".
TEST(M3u8Reader, LineTable) {
    enum kind_t { duration, ignored, range, gap, end, uri };
    struct case_t {
        std::string line;
        kind_t kind;
        float seconds = 0;
        byte_range_t byte_range{};
    };
    const std::vector<case_t> cases = {
        {"#EXTINF:2.000,", duration, 2.0f},
        {"#EXTINF:10,", duration, 10.0f},
        {"#EXTINF:100,", duration, 100.0f},
        {"#EXTINF:2.5,Title", duration, 2.5f},
        {"#EXTINF:9.97,Camera 1", duration, 9.97f},
        {"#EXTINF: 2.000 ,  ", duration, 2.0f},
        {"#EXTINF:2.000", duration, 2.0f},
        {"#EXTINF:10.,", duration, 10.0f},
        {"#EXTINF:3.25,\r", duration, 3.25f},
        {"#EXTINF:", ignored},
        {"#EXTINF:,", ignored},
        {"#EXTINF:abc,", ignored},
        {"#EXTINF:-1,", ignored},
        {"#EXTINF:1.5.5,", ignored},
        {"#EXTINF:2.0 x", ignored},
        {"#EXTINF:10000000.0,", duration, 1e7f}, // the longest a segment may be
        {"#EXT-X-BYTERANGE:1000@5000", range, 0, {1000, 5000}},
        {"#EXT-X-BYTERANGE:1000", range, 0, {1000, 0}},
        {"#EXT-X-BYTERANGE: 1000@  ", range, 0, {1000, 0}},
        {"#EXT-X-BYTERANGE:18446744073709551615@0", range, 0, {18446744073709551615ull, 0}},
        {"#EXT-X-BYTERANGE:1@18446744073709551614", range, 0, {1, 18446744073709551614ull}},
        {"#EXT-X-BYTERANGE:7 @8", ignored},
        {"#EXT-X-BYTERANGE:", ignored},
        {"#EXT-X-GAP", gap},
        {"#EXT-X-GAP \t", gap},
        {"#EXT-X-GAPS", ignored},
        {"#EXT-X-ENDLIST", end},
        {"#EXT-X-ENDLIST   ", end},
        {"#EXT-X-ENDLIST-NOT", ignored},
        {"#EXT-X-PAST-EDIT-COUNT:3", ignored}, // after the first "#EXTINF"
        {"#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z", ignored},
        {"#EXT-X-DISCONTINUITY", ignored},
        {"# a comment", ignored},
        {" #EXTINF:2.0,", uri},
        // blank lines carry nothing, also inside an entry
        {"", ignored},
        {" \t ", ignored},
        {"\r", ignored},
    };
    for (const auto& c : cases) {
        korvane::test::scratch_dir_t dir;
        const auto file =
            dir.write("p.m3u8", header + entry("1.000", "first") + "#EXTINF:5.000,\n" + c.line + "\nuri\n");
        const auto result = pass(file);
        const auto label = "line '" + c.line + "'";
        ASSERT_EQ(result.headers, 1) << label;
        EXPECT_FALSE(result.past_edit_count) << label;
        if (c.kind == end) {
            EXPECT_TRUE(result.ended) << label;
            EXPECT_EQ(result.segments.size(), 1u) << label;
            continue;
        }
        EXPECT_FALSE(result.ended) << label;
        ASSERT_EQ(result.segments.size(), 2u) << label;
        const auto& s = result.segments[1];
        switch (c.kind) {
        case duration:
            EXPECT_FLOAT_EQ(s.duration, c.seconds) << label;
            EXPECT_EQ(s.path, "uri") << label;
            break;
        case ignored:
            EXPECT_FLOAT_EQ(s.duration, 5.0f) << label;
            EXPECT_EQ(s.path, "uri") << label;
            EXPECT_FALSE(s.byte_range) << label;
            break;
        case range:
            EXPECT_EQ(s.byte_range, c.byte_range) << label;
            break;
        case gap:
            EXPECT_FALSE(s.path) << label;
            break;
        case uri: // the line itself is the segment's URI; "uri" then has no duration
            EXPECT_EQ(s.path, c.line) << label;
            break;
        case end:
            break;
        }
    }
}

TEST(M3u8Reader, ANumberOutOfRangeIsAParseError) {
    struct case_t {
        std::string line; // before the entry "bad"
        std::string what;
        std::string quoted; // what the error quotes of the line
    };
    const auto duration = [](const std::string& d) {
        return case_t{"#EXTINF:" + d + ",", "duration", "#EXTINF:" + d};
    };
    const std::vector<case_t> cases = {
        duration(std::string(60, '9') + ".0"),                 // beyond single precision
        duration("1e40"),                                      // the same, in exponent form
        duration("340282356779733661637539395458142568448.0"), // finite, infinite in ticks
        duration("99999999999999.0"),                          // ticks fit 64 bits, a sum would not
        duration("10000001.0"),
        {"#EXT-X-BYTERANGE:18446744073709551616@0", "byte range", "#EXT-X-BYTERANGE:18446744073709551616@0"},
        {"#EXT-X-BYTERANGE:0@18446744073709551616", "byte range", "#EXT-X-BYTERANGE:0@18446744073709551616"},
        // its end lies beyond 64 bits
        {"#EXT-X-BYTERANGE:18446744073709551615@18446744073709551615", "byte range", "@18446744073709551615"},
        {"#EXT-X-BYTERANGE:2@18446744073709551615", "byte range", "#EXT-X-BYTERANGE:2@18446744073709551615"},
        // a line of any length is quoted by its ends only
        {"#EXT-X-BYTERANGE:" + std::string(1 << 20, '7'), "byte range", "#EXT-X-BYTERANGE:7777777"},
    };
    for (const auto& c : cases) {
        const auto& d = c.line.substr(0, 80);
        korvane::test::scratch_dir_t dir;
        const auto file = dir.write("p.m3u8", header + entry("1.000", "first") + c.line + "\n" +
                                                  entry("2.000", "bad") + entry("1.000", "after"));
        std::vector<m3u8_segment_info_t> segments;
        m3u8_callbacks_t callbacks;
        callbacks.on_segment = [&](const m3u8_segment_info_t& s) { segments.push_back(s); };
        try {
            read_m3u8(file, callbacks, {});
            ADD_FAILURE() << d << ": no parse error";
        } catch (const korvane::m3u8_parse_error_t& e) {
            EXPECT_NE(std::string(e.what()).find(c.quoted), std::string::npos) << e.what();
            EXPECT_LT(std::string(e.what()).size(), 300u) << d;
        }
        ASSERT_EQ(segments.size(), 1u) << d;
        EXPECT_EQ(segments[0].path, "first") << d;

        // The reader reports what came before, logs the error and finishes.
        korvane::test::io_thread_t runner;
        reports_t reports;
        segment_playlist_t playlist(time_point_t(0));
        testing::internal::CaptureStderr();
        m3u8_reader_t reader(file, playlist, runner.context.get_executor(), reports.callback(), 0.02f, 60.0f);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("m3u8 reading ends: " + file.string() + ": " + c.what + " out of range"),
                  std::string::npos)
            << log;
        EXPECT_EQ(reports.next(0s), report(0, 1)) << d;
        EXPECT_TRUE(wait_done(reader)) << d;
        EXPECT_EQ(playlist.size(), 1u) << d;
        EXPECT_FALSE(playlist.is_complete()) << d;
    }
}

// Other writers' layouts give the segments of the plain one.
TEST(M3u8Reader, LineEndingsAndBlankLinesTable) {
    const std::string plain =
        "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.000,\na.ts\n#EXT-X-BYTERANGE:100\n#EXT-X-GAP\n"
        "#EXTINF:1.500,\n/dev/null\n#EXTINF:2.500,\n#EXT-X-BYTERANGE:10@20\nc d.ts\n#EXT-X-ENDLIST\n";
    auto ended_by = [&](const std::string& newline) {
        std::string text;
        for (char c : plain)
            text += c == '\n' ? newline : std::string(1, c);
        return text;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", plain},
        {"crlf", ended_by("\r\n")},
        {"crlf, end tag without newline", ended_by("\r\n").substr(0, ended_by("\r\n").size() - 2)},
        {"blank lines everywhere", "\n" + ended_by("\n\n")},
        {"blank crlf lines", ended_by("\r\n\r\n")},
        {"blank lines of blanks", ended_by("\n \t\n")},
        // without "#EXTM3U" too
        {"no first tag", plain.substr(std::string("#EXTM3U\n").size())},
    };
    for (const auto& [name, text] : cases) {
        korvane::test::scratch_dir_t dir;
        const auto result = pass(dir.write("p.m3u8", text));
        EXPECT_TRUE(result.ended) << name;
        ASSERT_EQ(result.segments.size(), 3u) << name;
        const auto& s = result.segments;
        EXPECT_FLOAT_EQ(s[0].duration, 2.0f) << name;
        EXPECT_EQ(s[0].path, "a.ts") << name;
        EXPECT_FALSE(s[0].byte_range) << name;
        EXPECT_FLOAT_EQ(s[1].duration, 1.5f) << name;
        EXPECT_FALSE(s[1].path) << name;
        EXPECT_EQ(s[1].byte_range, (byte_range_t{100, 0})) << name;
        EXPECT_FLOAT_EQ(s[2].duration, 2.5f) << name;
        EXPECT_EQ(s[2].path, "c d.ts") << name;
        EXPECT_EQ(s[2].byte_range, (byte_range_t{10, 20})) << name;
    }
}

// Durations become the nearest tick, so a long list does not drift from its written time.
TEST(M3u8Reader, DurationsRoundToTheNearestTick) {
    const std::vector<std::pair<std::string, long long>> cases = {
        {"1.133333", 102000},  {"2.002", 180180}, {"0.0100111", 901},
        {"2.0000000", 180000}, {"0.0000050", 0},  {"0.0000061", 1},
    };
    for (const auto& [duration, ticks] : cases) {
        korvane::test::scratch_dir_t dir;
        std::string text = header;
        for (int i = 0; i < 300; ++i)
            text += entry(duration, "s" + std::to_string(i));
        const auto file = dir.write("p.m3u8", text + "#EXT-X-ENDLIST\n");
        korvane::test::io_thread_t runner;
        segment_playlist_t playlist(time_point_t(0));
        m3u8_reader_t reader(file, playlist, runner.context.get_executor(), nullptr, 0.02f, 60.0f);
        ASSERT_EQ(playlist.size(), 300u) << duration;
        EXPECT_EQ(playlist.get_segment(0).end_time, time_point_t(ticks)) << duration;
        EXPECT_EQ(playlist.duration(), time_point_t(300 * ticks)) << duration;
    }
}

TEST(M3u8Reader, AListRunningPastTheTickCountEndsTheReading) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("1.000", "a") + entry("1.000", "b"));
    korvane::test::io_thread_t runner;
    // the offset leaves room for one segment
    segment_playlist_t playlist(time_point_t(std::numeric_limits<long long>::max() - 150000));
    testing::internal::CaptureStderr();
    m3u8_reader_t reader(file, playlist, runner.context.get_executor(), nullptr, 0.02f, 60.0f);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("m3u8 reading ends: " + file.string() + ": the list is too long in time"),
              std::string::npos)
        << log;
    EXPECT_TRUE(wait_done(reader));
    EXPECT_EQ(playlist.size(), 1u);
}

TEST(M3u8Reader, HeaderPastEditCountTable) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"#EXT-X-PAST-EDIT-COUNT:3", 3},
        {"#EXT-X-PAST-EDIT-COUNT:  3 ", 3},
        {"#EXT-X-PAST-EDIT-COUNT:2147483647", 2147483647},
        {"#EXT-X-PAST-EDIT-COUNT:2147483648", std::nullopt}, // beyond 32 bits: skipped
        {"#EXT-X-PAST-EDIT-COUNT:", std::nullopt},
        {"#EXT-X-PAST-EDIT-COUNT:x", std::nullopt},
    };
    for (const auto& [line, count] : cases) {
        korvane::test::scratch_dir_t dir;
        const auto file = dir.write("p.m3u8", "#EXTM3U\n" + line + "\n" + entry("1.0", "a"));
        auto result = pass(file);
        EXPECT_EQ(result.headers, 1) << line;
        EXPECT_EQ(result.past_edit_count, count) << line;
        // with a count every pass reads everything again
        result = pass(file, result.state);
        EXPECT_EQ(result.headers, count ? 1 : 0) << line;
        EXPECT_EQ(result.segments.size(), count ? 1u : 0u) << line;
    }
}

TEST(M3u8Reader, PassesResumeWhereTheyStopped) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts") + entry("2.000", "b.ts"));
    auto first = pass(file);
    EXPECT_EQ(first.headers, 1);
    ASSERT_EQ(first.segments.size(), 2u);
    EXPECT_EQ(first.state.read_offset, std::filesystem::file_size(file));
    EXPECT_TRUE(first.state.header_read);

    auto unchanged = pass(file, first.state);
    EXPECT_EQ(unchanged.headers, 0);
    EXPECT_TRUE(unchanged.segments.empty());

    dir.write("p.m3u8", entry("2.000", "c.ts") + entry("2.000", "d.ts"), true);
    auto second = pass(file, first.state);
    EXPECT_EQ(second.headers, 0);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0].path, "c.ts");
    EXPECT_EQ(second.segments[1].path, "d.ts");
}

TEST(M3u8Reader, AnEntryCutByTheEndOfAPassIsReadWholeNextTime) {
    korvane::test::scratch_dir_t dir;
    const auto start = header + entry("2.000", "a.ts");
    // tags of the next entry written, its URI line not yet (and a partial line after them)
    const auto file =
        dir.write("p.m3u8", start + "#EXT-X-GAP\n#EXT-X-BYTERANGE:10@20\n#EXTINF:3.000,\n/dev/nu");
    auto first = pass(file);
    ASSERT_EQ(first.segments.size(), 1u);
    EXPECT_EQ(first.state.read_offset, start.size());
    EXPECT_FALSE(first.state.in_gap);

    dir.write("p.m3u8", "ll\n", true);
    auto second = pass(file, first.state);
    ASSERT_EQ(second.segments.size(), 1u);
    EXPECT_FLOAT_EQ(second.segments[0].duration, 3.0f);
    EXPECT_FALSE(second.segments[0].path);
    EXPECT_EQ(second.segments[0].byte_range, (byte_range_t{10, 20}));
}

TEST(M3u8Reader, OnlyCompleteLinesCountExceptAFinalEndTag) {
    korvane::test::scratch_dir_t dir;
    // the header's "#EXTINF" line is not complete yet
    auto file = dir.write("p.m3u8", header + "#EXTINF:2.000,");
    auto result = pass(file);
    EXPECT_EQ(result.headers, 0);
    EXPECT_EQ(result.state.read_offset, 0u);

    // a URI line without its newline is not taken
    file = dir.write("p.m3u8", header + entry("2.000", "a.ts") + "#EXTINF:2.000,\nb.t");
    result = pass(file);
    ASSERT_EQ(result.segments.size(), 1u);
    dir.write("p.m3u8", "s\n", true);
    result = pass(file, result.state);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].path, "b.ts");

    // a final end tag may lack it
    dir.write("p.m3u8", "#EXT-X-ENDLIST", true);
    result = pass(file, result.state);
    EXPECT_TRUE(result.ended);
    EXPECT_TRUE(result.state.ended);
}

TEST(M3u8Reader, ShorterFileIsReadAgainFromTheTop) {
    korvane::test::scratch_dir_t dir;
    auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts") + entry("2.000", "b.ts"));
    auto first = pass(file);
    file = dir.write("p.m3u8", header + entry("3.000", "x.ts"));
    auto second = pass(file, first.state);
    EXPECT_EQ(second.headers, 1);
    ASSERT_EQ(second.segments.size(), 1u);
    EXPECT_EQ(second.segments[0].path, "x.ts");
}

TEST(M3u8Reader, MissingFileOrHeaderGivesNothing) {
    korvane::test::scratch_dir_t dir;
    auto result = pass(dir / "none.m3u8");
    EXPECT_EQ(result.headers, 0);
    EXPECT_EQ(result.state.read_offset, 0u);
    const auto file = dir.write("p.m3u8", header);
    result = pass(file);
    EXPECT_EQ(result.headers, 0);
    EXPECT_FALSE(result.state.header_read);
}

TEST(M3u8Reader, ReaderFillsThePlaylistAndReportsGrowth) {
    korvane::test::scratch_dir_t dir;
    dir.write("a.ts", "x");
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts") + entry("2.000", "b.ts"));
    korvane::test::io_thread_t runner;
    reports_t reports;
    segment_playlist_t playlist(time_point_t(0));
    m3u8_reader_t reader(file, playlist, runner.context.get_executor(), reports.callback(), 0.02f, 60.0f);
    // the first pass ran in the constructor
    EXPECT_FALSE(reader.waiting_for_initial_read());
    EXPECT_EQ(reports.next(0s), report(0, 2));
    ASSERT_EQ(playlist.size(), 2u);
    EXPECT_EQ(playlist.get_segment(1).end_time, time_point_t(360000));
    // a segment is available only where its bytes are
    EXPECT_EQ(playlist.state(0), segment_info_t::available);
    EXPECT_EQ(playlist.state(1), segment_info_t::missing);

    dir.write("p.m3u8", entry("2.000", "c.ts") + entry("2.000", "d.ts"), true);
    // a pass may see the append half done: (2, 3) then (3, 4)
    auto r = reports.next();
    if (r == report(2, 3)) {
        EXPECT_EQ(reports.next(), report(3, 4));
    } else {
        EXPECT_EQ(r, report(2, 4));
    }
    dir.write("p.m3u8", "#EXT-X-ENDLIST\n", true);
    EXPECT_EQ(reports.next(), report(4, 4));
    EXPECT_TRUE(wait_done(reader));
    EXPECT_TRUE(playlist.is_complete());
    EXPECT_EQ(playlist.size(), 4u);
}

TEST(M3u8Reader, EditedPlaylistIsReadWholeEveryPass) {
    korvane::test::scratch_dir_t dir;
    std::string text = "#EXTM3U\n#EXT-X-PAST-EDIT-COUNT:3\n";
    for (int i = 0; i < 4; ++i)
        text += entry("1.000", "s" + std::to_string(i));
    const auto file = dir.write("p.m3u8", text);
    korvane::test::io_thread_t runner;
    reports_t reports;
    segment_playlist_t playlist(time_point_t(0));
    m3u8_reader_t reader(file, playlist, runner.context.get_executor(), reports.callback(), 0.02f, 60.0f);
    EXPECT_EQ(reports.next(), report(0, 4));
    EXPECT_EQ(reports.next(), report(4, 4));
    EXPECT_EQ(reports.next(), report(4, 4));
    dir.write("p.m3u8", entry("1.000", "s4") + entry("1.000", "s5"), true);
    report_t r;
    while ((r = reports.next()) == report(4, 4) || r == report(4, 5)) {
    }
    EXPECT_EQ(r, report(4, 6));
    EXPECT_EQ(playlist.size(), 6u);
}

TEST(M3u8Reader, FinishedEmptyPlaylistCompletes) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + "#EXT-X-ENDLIST\n");
    korvane::test::io_thread_t runner;
    reports_t reports;
    segment_playlist_t playlist(time_point_t(0));
    m3u8_reader_t reader(file, playlist, runner.context.get_executor(), reports.callback(), 0.02f,
                         std::nullopt);
    EXPECT_EQ(reports.next(0s), report(0, 0));
    EXPECT_TRUE(playlist.is_complete());
    EXPECT_TRUE(wait_done(reader));
}

TEST(M3u8Reader, FileCreatedLaterIsFollowed) {
    korvane::test::scratch_dir_t dir;
    korvane::test::io_thread_t runner;
    reports_t reports;
    segment_playlist_t playlist(time_point_t(0));
    m3u8_reader_t reader(dir / "p.m3u8", playlist, runner.context.get_executor(), reports.callback(), 0.02f,
                         60.0f);
    EXPECT_EQ(reports.next(0s), report(0, 0)); // the first pass is always reported
    dir.write("p.m3u8", header + entry("2.000", "a.ts"));
    EXPECT_EQ(reports.next(), report(0, 1));
}

TEST(M3u8Reader, CallbackExceptionIsLoggedAndReadingGoesOn) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts"));
    korvane::test::io_thread_t runner;
    reports_t reports;
    int calls = 0;
    segment_playlist_t playlist(time_point_t(0));
    auto inner = reports.callback();
    m3u8_reader_t reader(
        file, playlist, runner.context.get_executor(),
        [&](std::size_t a, std::size_t b) {
            inner(a, b);
            if (++calls == 1)
                throw std::runtime_error("owner failed");
        },
        0.02f, 60.0f);
    EXPECT_EQ(reports.next(0s), report(0, 1));
    dir.write("p.m3u8", entry("2.000", "b.ts"), true);
    EXPECT_EQ(reports.next(), report(1, 2));
}

TEST(M3u8Reader, StopWhilePollIsPending) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts"));
    korvane::test::io_thread_t runner;
    segment_playlist_t playlist(time_point_t(0));
    auto reader = std::make_unique<m3u8_reader_t>(file, playlist, runner.context.get_executor(), nullptr,
                                                  3600.0f, 3600.0f);
    reader->stop();
    EXPECT_TRUE(wait_done(*reader));
    auto destroyed = std::async(std::launch::async, [&] { reader.reset(); });
    EXPECT_EQ(destroyed.wait_for(20s), std::future_status::ready);
}

TEST(M3u8Reader, IdlePeriodWithoutPassesStopsTheReader) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts"));
    korvane::test::io_thread_t runner;
    segment_playlist_t playlist(time_point_t(0));
    // polls far apart: the idle deadline passes before the next poll
    m3u8_reader_t reader(file, playlist, runner.context.get_executor(), nullptr, 3600.0f, 0.05f);
    EXPECT_TRUE(wait_done(reader));
}

namespace {

// A few seconds of synthetic video and audio with a fixed GOP, as HLS.
bool run_ffmpeg(const std::filesystem::path& dir, const std::string& arguments,
                const std::string& input_options = "") {
    const auto command = "cd '" + dir.string() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                         input_options + " -f lavfi -i testsrc2=size=160x120:rate=25 " + input_options +
                         " -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 "
                         "-c:a aac -f hls -hls_time 1 -hls_list_size 0 " +
                         arguments;
    return std::system(command.c_str()) == 0;
}

// Reads a finished playlist to its end.
struct finished_t {
    segment_playlist_t playlist{time_point_t(0)};
    std::vector<std::pair<std::size_t, std::size_t>> reports;
};

void read_finished(const std::filesystem::path& file, finished_t& out) {
    korvane::test::io_thread_t runner;
    m3u8_reader_t reader(
        file, out.playlist, runner.context.get_executor(),
        [&](std::size_t a, std::size_t b) { out.reports.emplace_back(a, b); }, 0.02f, 60.0f);
    ASSERT_TRUE(wait_done(reader));
}

} // namespace

TEST(M3u8Reader, FollowsTransportStreamAndFragmentedMp4Output) {
    korvane::test::scratch_dir_t dir;
    ASSERT_TRUE(run_ffmpeg(dir.path(), "-t 3 -hls_segment_filename 'ts%d.ts' ts.m3u8"));
    ASSERT_TRUE(run_ffmpeg(dir.path(), "-t 3 -hls_segment_type fmp4 -hls_segment_filename 'f%d.m4s' f.m3u8"));
    for (const auto* name : {"ts.m3u8", "f.m3u8"}) {
        finished_t read;
        read_finished(dir / name, read);
        const auto& list = read.playlist;
        EXPECT_TRUE(list.is_complete()) << name;
        ASSERT_EQ(list.size(), 3u) << name;
        EXPECT_EQ(list.duration(), time_point_t(270000)) << name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto s = list.get_segment(i);
            EXPECT_EQ(s.state, segment_info_t::available) << name << " " << i;
            EXPECT_FALSE(s.byte_range);
            const auto data = s.data(dir.path(), true);
            ASSERT_TRUE(data);
            EXPECT_EQ(data->size(), std::filesystem::file_size(*s.absolute_path(dir.path())));
        }
    }
}

TEST(M3u8Reader, SingleFileRangesAreWholeTransportPackets) {
    korvane::test::scratch_dir_t dir;
    ASSERT_TRUE(run_ffmpeg(dir.path(), "-t 3 -hls_flags single_file single.m3u8"));
    finished_t read;
    read_finished(dir / "single.m3u8", read);
    const auto& list = read.playlist;
    ASSERT_EQ(list.size(), 3u);
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto s = list.get_segment(i);
        ASSERT_TRUE(s.byte_range);
        EXPECT_EQ(s.path, "single.ts");
        EXPECT_EQ(s.byte_range->offset, next) << i;
        next = s.byte_range->offset + s.byte_range->length;
        const auto data = s.data(dir.path(), true);
        ASSERT_TRUE(data);
        ASSERT_FALSE(data->empty());
        EXPECT_EQ((*data)[0], 0x47) << i;
        EXPECT_EQ(data->size() % 188, 0u) << i;
    }
    EXPECT_EQ(next, std::filesystem::file_size(dir / "single.ts"));
}

TEST(M3u8Reader, FollowsAGrowingEventPlaylistToItsEnd) {
    korvane::test::scratch_dir_t dir;
    auto producer = std::async(std::launch::async, [&] {
        return run_ffmpeg(dir.path(), "-t 3 -hls_playlist_type event -hls_flags temp_file event.m3u8", "-re");
    });
    korvane::test::io_thread_t runner;
    reports_t reports;
    segment_playlist_t playlist(time_point_t(0));
    m3u8_reader_t reader(dir / "event.m3u8", playlist, runner.context.get_executor(), reports.callback(),
                         0.05f, 60.0f);
    ASSERT_EQ(producer.wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(producer.get());
    ASSERT_TRUE(wait_done(reader));
    EXPECT_TRUE(playlist.is_complete());
    // reports only ever grow the list, and it grew more than once
    std::size_t size = 0;
    int growths = 0;
    while (auto r = reports.next(0s)) {
        EXPECT_EQ(r->first, size);
        EXPECT_GE(r->second, r->first);
        growths += r->second > r->first;
        size = r->second;
    }
    EXPECT_GE(growths, 2);
    EXPECT_EQ(size, playlist.size());
    // the same as a reading of the finished file
    finished_t again;
    read_finished(dir / "event.m3u8", again);
    ASSERT_EQ(again.playlist.size(), playlist.size());
    for (std::size_t i = 0; i < playlist.size(); ++i) {
        EXPECT_EQ(again.playlist.get_segment(i).path, playlist.get_segment(i).path);
        EXPECT_EQ(again.playlist.get_segment(i).end_time, playlist.get_segment(i).end_time);
    }
}
