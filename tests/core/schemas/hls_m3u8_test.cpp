/*
 * Checks the playlist writer by the files it leaves on disk, and then by reading its output back
 * with the project's own reader and with a Python library. An entry is either held back until
 * post_file() or published by add() itself, and destroying the writer adds the end tag. Many tests
 * therefore put the writer in an inner scope or reset it before reading the final version. Further
 * cases cover the sliding window, a missing folder and a write that fails halfway.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "schemas/hls_M3U8.hpp"
#include "schemas/m3u8_reader.hpp"
#include "support/scratch_dir.hpp"

using korvane::byte_range_t;
using korvane::hls_M3U8_t;
using korvane::time_point_t;
using korvane::schemas::segment_playlist_t;

namespace {

const std::string header_v3 = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ALLOW-CACHE:YES\n"
                              "#EXT-X-TARGETDURATION:10\n";

// Returns the line from the tag up to its newline, or an empty string when the tag is absent. On a
// last line without newline the length is larger than what remains, and substr cuts it to the end
// of the text.
std::string header_line(const std::string& text, const std::string& tag) {
    const auto at = text.find(tag);
    if (at == std::string::npos)
        return "";
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST(HlsM3u8Writer, WritesTheEntriesByteForByte) {
    korvane::test::scratch_dir_t dir;
    const auto path = dir / "cam.m3u8";
    {
        // The writer lives in its own scope because the end tag checked below is written when it
        // is destroyed.
        hls_M3U8_t writer(path, "mp4", 10.0, false, 0);
        writer.add(2.0f, std::filesystem::path("a.mp4"), std::nullopt, true);
        writer.add(2.0f, std::nullopt, std::nullopt, true);
        EXPECT_FALSE(std::filesystem::exists(path)); // deferred: nothing published yet
        writer.post_file();
        EXPECT_EQ(dir.read("cam.m3u8"), header_v3 + "#EXTINF:2.0000000,\na.mp4\n"
                                                    "#EXTINF:2.0000000,\n#EXT-X-GAP\n/dev/null\n");
        // The temporary file must be gone after publication, so that the folder holds only the
        // finished playlist.
        EXPECT_FALSE(std::filesystem::exists(writer.temp_path()));
        EXPECT_EQ(writer.temp_path(), dir / "cam.m3u8.tmp");
        // a long entry is written as it is; 64-bit values in full
        writer.add(12.0f, std::filesystem::path("b.mp4"), byte_range_t{1000, 1099511627776ull}, false);
    }
    EXPECT_EQ(dir.read("cam.m3u8"), header_v3 +
                                        "#EXTINF:2.0000000,\na.mp4\n"
                                        "#EXTINF:2.0000000,\n#EXT-X-GAP\n/dev/null\n"
                                        "#EXTINF:12.0000000,\n#EXT-X-BYTERANGE:1000@1099511627776\nb.mp4\n"
                                        "#EXT-X-ENDLIST\n");
}

TEST(HlsM3u8Writer, HeaderValues) {
    struct case_t {
        std::string format;
        double target;
        bool flag;
        std::string version;
        std::string target_line;
    };
    // The format "fmp4" gives version 7 whatever the flag is; otherwise the flag decides between 4
    // and 3. The comparison respects letter case, so "FMP4" gets version 3. A fractional target is
    // rounded up, 6.2 to 7.
    const std::vector<case_t> cases = {
        {"fmp4", 10, true, "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:10"},
        {"fmp4", 10, false, "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:10"},
        {"mp4", 10, true, "#EXT-X-VERSION:4", "#EXT-X-TARGETDURATION:10"},
        {"mp4", 6.2, false, "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:7"},
        {"FMP4", 6, false, "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:6"},
    };
    for (const auto& c : cases) {
        korvane::test::scratch_dir_t dir;
        { hls_M3U8_t writer(dir / "p.m3u8", c.format, c.target, c.flag, 0); }
        const auto text = dir.read("p.m3u8");
        EXPECT_EQ(header_line(text, "#EXT-X-VERSION:"), c.version) << c.format << " " << c.target;
        EXPECT_EQ(header_line(text, "#EXT-X-TARGETDURATION:"), c.target_line) << c.format << " " << c.target;
    }
}

TEST(HlsM3u8Writer, EmptyWriterLeavesHeaderAndEndTag) {
    korvane::test::scratch_dir_t dir;
    // Old content is planted first so that the test can tell a deleted playlist from one that
    // never existed.
    dir.write("p.m3u8", "old content");
    {
        hls_M3U8_t writer(dir / "p.m3u8", "mp4", 10, false, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "p.m3u8")); // deleted at construction
    }
    EXPECT_EQ(dir.read("p.m3u8"), header_v3 + "#EXT-X-ENDLIST\n");
}

TEST(HlsM3u8Writer, WindowListsNewestEntriesAndDeletesOldFiles) {
    korvane::test::scratch_dir_t dir;
    // The last argument limits the list to three entries, while 0 in the other tests lists them
    // all. The folder is declared before the writer, so it still exists when the writer's
    // destructor publishes.
    hls_M3U8_t writer(dir / "p.m3u8", "mp4", 10, false, 3);
    for (int i = 1; i <= 5; ++i) {
        const auto name = "s" + std::to_string(i) + ".ts";
        dir.write(name, "x");
        writer.add(1.0f, std::filesystem::path(name), std::nullopt, false);
    }
    const auto text = dir.read("p.m3u8");
    // The sequence number counts the entries that have left the list: five added minus three
    // listed gives 2.
    EXPECT_EQ(header_line(text, "#EXT-X-MEDIA-SEQUENCE:"), "#EXT-X-MEDIA-SEQUENCE:2");
    EXPECT_EQ(text.substr(text.find("#EXTINF")),
              "#EXTINF:1.0000000,\ns3.ts\n#EXTINF:1.0000000,\ns4.ts\n#EXTINF:1.0000000,\ns5.ts\n");
    // Deletion lags one entry behind the window: s1.ts is removed, but s2.ts, which has just left
    // the list, is still on disk for a client that holds the previous version.
    EXPECT_FALSE(std::filesystem::exists(dir / "s1.ts"));
    EXPECT_TRUE(std::filesystem::exists(dir / "s2.ts"));
}

TEST(HlsM3u8Writer, MissingFolderIsLoggedAndNotMade) {
    korvane::test::scratch_dir_t dir;
    testing::internal::CaptureStderr();
    {
        hls_M3U8_t writer(dir / "none" / "p.m3u8", "mp4", 10, false, 0);
        writer.add(1.0f, std::filesystem::path("a.ts"), std::nullopt, false);
    }
    // Fetched after the scope has closed, so messages from the destructor are included. Reaching
    // this line also shows that neither add() nor the destructor let an exception out.
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not publish the playlist: "), std::string::npos) << log;
    EXPECT_NE(log.find((dir / "none" / "p.m3u8.tmp.").string()), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

// A file size limit stands in for a full disk: the longer version cannot be written.
TEST(HlsM3u8Writer, FailedPublicationKeepsThePreviousVersion) {
    korvane::test::scratch_dir_t dir;
    hls_M3U8_t writer(dir / "p.m3u8", "mp4", 10, false, 0);
    writer.add(1.0f, std::filesystem::path("a.ts"), std::nullopt, false);
    const auto published = dir.read("p.m3u8");
    // Each entry takes 24 bytes, so a hundred of them add 2400 bytes and exceed the 1024-byte
    // limit set below. They are deferred to keep the short version on disk until post_file() runs.
    for (int i = 0; i < 100; ++i)
        writer.add(1.0f, std::filesystem::path("b.ts"), std::nullopt, true);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // SIGXFSZ would end the process by default. When it is ignored, the oversized write fails with
    // an error that the writer can handle.
    auto* handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered; with the hard limit unchanged, the old value can be restored
    // without privileges. The limit applies to the whole process, so it is kept around the single
    // post_file() call.
    small.rlim_cur = 1024;
    testing::internal::CaptureStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    writer.post_file();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, handler);
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("could not publish the playlist: "), std::string::npos) << log;
    EXPECT_EQ(dir.read("p.m3u8"), published);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // One file means that the failed attempt left no temporary file beside the published playlist.
    EXPECT_EQ(files, 1u);
}

namespace {

// An entry without a path stands for a gap.
struct entry_t {
    float duration;
    std::optional<std::string> path;
    std::optional<byte_range_t> range;
};

// The rows cover a duration that is not exact in binary, one of a few hundredths of a second, a
// gap, an absolute path, and a byte range with offset 0, which must still be written as "77@0".
const std::vector<entry_t> round_trip_entries = {
    {2.002f, "seg_0001.mp4", std::nullopt},
    {901.0f / 90000.0f, "seg_0002.mp4", byte_range_t{1000, 5000}},
    {2.0f, std::nullopt, std::nullopt},
    {4.5f, "/abs/seg_0003.mp4", byte_range_t{77, 0}},
};

// Published without the end tag while the writer lives.
std::unique_ptr<hls_M3U8_t> write_entries(const std::filesystem::path& path) {
    auto writer = std::make_unique<hls_M3U8_t>(path, "mp4", 10, false, 0);
    for (const auto& e : round_trip_entries)
        writer->add(e.duration, e.path ? std::optional<std::filesystem::path>(*e.path) : std::nullopt,
                    e.range, true);
    writer->post_file();
    // The caller owns the writer and so decides when the end tag appears.
    return writer;
}

} // namespace

TEST(HlsM3u8Writer, OutputReadsBackThroughTheReader) {
    korvane::test::scratch_dir_t dir;
    auto writer = write_entries(dir / "p.m3u8");
    std::vector<korvane::m3u8_segment_info_t> segments;
    korvane::m3u8_callbacks_t callbacks;
    callbacks.on_segment = [&](const korvane::m3u8_segment_info_t& s) { segments.push_back(s); };
    bool ended = false;
    callbacks.on_end = [&] { ended = true; };
    // An empty state makes this a read from the start; the returned state is what the second pass
    // continues from.
    auto state = korvane::read_m3u8(dir / "p.m3u8", callbacks, {});
    EXPECT_FALSE(ended);
    // The sizes must match before the loop, which uses one index for both vectors.
    ASSERT_EQ(segments.size(), round_trip_entries.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].path, round_trip_entries[i].path) << i;
        EXPECT_EQ(segments[i].byte_range, round_trip_entries[i].range) << i;
    }
    // seven decimals bring every tick count back: 2.002 s and 901 ticks
    EXPECT_EQ(korvane::time_point_t::from_seconds(segments[0].duration).count(), 180180);
    // 901 ticks are written as 0.0100111, which is 900.999 ticks, so the conversion has to round;
    // cutting would give 900.
    EXPECT_EQ(korvane::time_point_t::from_seconds(segments[1].duration).count(), 901);

    // the final version only adds the end tag: the next incremental pass ends the list
    writer.reset();
    // Cleared so that the second pass shows only what it reports itself: the end, and none of the
    // entries already read.
    segments.clear();
    state = korvane::read_m3u8(dir / "p.m3u8", callbacks, state);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(segments.empty());
}

TEST(HlsM3u8Writer, OutputParsesWithPythonM3u8) {
    korvane::test::scratch_dir_t dir;
    auto writer = write_entries(dir / "p.m3u8");
    // The copy keeps the version without end tag, because the reset that follows replaces p.m3u8
    // with the finished one.
    std::filesystem::copy_file(dir / "p.m3u8", dir / "open.m3u8");
    writer.reset();
    // one line per segment: duration, uri, byterange; then media sequence and end flag
    const std::string script =
        "import m3u8,sys\n"
        "for name in sys.argv[1:]:\n"
        "  p = m3u8.load(name)\n"
        "  for s in p.segments: print('%.7f|%s|%s' % (s.duration, s.uri, s.byterange))\n"
        "  print('seq=%s end=%s' % (p.media_sequence, p.is_endlist))\n";
    dir.write("check.py", script);
    const auto command = "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" +
                         (dir / "open.m3u8").string() + "' '" + (dir / "p.m3u8").string() + "'";
    // The custom deleter closes the pipe on each way out of the test. Without /usr/bin/python3 and
    // its m3u8 module the script prints nothing and the comparison below fails.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 256> buffer;
    // fread returns 0 at the end of the output. The buffer has no terminating zero, so the count
    // is passed to append.
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    // the library does not know "#EXT-X-GAP": the gap reads as its URI "/dev/null"
    const std::string segments = "2.0020001|seg_0001.mp4|None\n"
                                 "0.0100111|seg_0002.mp4|1000@5000\n"
                                 "2.0000000|/dev/null|None\n"
                                 "4.5000000|/abs/seg_0003.mp4|77@0\n";
    // Both files list the same segments and differ only in the end flag.
    EXPECT_EQ(out, segments + "seq=0 end=False\n" + segments + "seq=0 end=True\n");
    // The Python output can't show the gap tag, so it is looked up in the playlist text.
    EXPECT_NE(dir.read("p.m3u8").find("#EXT-X-GAP\n/dev/null\n"), std::string::npos);
}
