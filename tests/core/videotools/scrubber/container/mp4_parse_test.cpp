/*
 * Builds MP4 segments byte by byte with the box helpers, parses them, and checks the resulting
 * tracks, fragments and sample views, or the error a malformed segment raises. Most tests are
 * tables: a row holds a name, the bytes and either a check or the expected error text, and one
 * loop runs the rows. Parsing yields only tables and offsets; a second call turns these into views
 * of a caller's buffer, given the file offset at which that buffer starts. Views borrow memory, so
 * the byte strings have to outlive them. The last test runs the same layouts through the
 * audio-only reader.
 */
#include "videotools/scrubber/container/mp4_file_info.hpp"
#include "videotools/scrubber/container/simple_mp4_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../mp4_boxes.hpp"
#include "utils/char_array_stream.hpp"

namespace {

using namespace mp4_boxes;
using korvane::const_raw_data_t;
using korvane::mp4_file_info_t;

// The stream reads from the caller's string, so `bytes` has to stay alive during the call; callers
// that later need sample data keep the string themselves.
mp4_file_info_t parse(const std::string& bytes) {
    korvane::char_array_stream_t in(bytes.data(), bytes.size());
    return korvane::parse_mp4_file(in);
}

// Copies the viewed bytes into a string of its own, so results can be compared after the view is
// gone and zero bytes survive.
std::string text(const_raw_data_t view) {
    return std::string(reinterpret_cast<const char*>(view.data), view.size);
}

// Borrows the string's storage without copying. Pass a named string that is neither changed nor
// destroyed while the view is in use; a temporary would leave the pointer dangling after the full
// expression.
const_raw_data_t view_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Offsets of views into a buffer that starts at file offset `base`.
std::vector<std::uint64_t> offsets(const std::vector<const_raw_data_t>& views, const std::string& buffer,
                                   std::uint64_t base) {
    // Works by pointer subtraction, which is defined only if each view points into `buffer`
    // itself, not into a copy of it. With base 50, a view starting at index 50 of the buffer
    // yields 100.
    std::vector<std::uint64_t> out;
    for (const auto& view : views)
        out.push_back(base + static_cast<std::uint64_t>(view.data - view_of(buffer).data));
    return out;
}

// The low five bits of the first byte give the NAL unit type: 0x67 gives 7, a sequence parameter
// set, and 0x68 below gives 8, a picture parameter set.
const std::string sps = "\x67\x64\x00\x1E\xAC";
const std::string pps = "\x68\xEE\x3C\x80";

// A moof with one traf and its runs, followed by an mdat of `mdat_payload`.
std::string fragment(const std::string& tfhd, const std::string& truns, const std::string& mdat_payload) {
    // The tfhd goes before the runs, because they take their track and defaults from it. `tfhd`
    // and `truns` are complete boxes already; `truns` may hold several in a row, or none. Sequence
    // number 7 is what a case below reads back.
    return box("moof", box("mfhd", full(0, 0) + u32(7)) + box("traf", tfhd + truns)) +
           box("mdat", mdat_payload);
}

TEST(Mp4Parse, BoxCases) {
    // `check` takes the parsed result as non-const because some cases patch a data offset or have
    // sample ranges computed on the fragment. It also gets the bytes, since parsed offsets mean
    // something only against them.
    struct case_t {
        const char* name;
        std::string bytes;
        std::function<void(mp4_file_info_t&, const std::string& bytes)> check;
    };
    const std::string avc1 = sample_entry("avc1", box("avcC", avcC_record({sps}, {pps})));
    // After 21 zero bytes comes 0xFF, whose low two bits (3) mean length prefixes of 3 + 1 = 4
    // bytes. One array follows: 0xA0 | 33 is 0xA1, whose low six bits are NAL type 33, a sequence
    // parameter set, then a count of 1, a length of 3 and the three bytes.
    const std::string hvcC = std::string(21, '\0') + u8(0xFF - 0xFC + 0xFC) + u8(1) + u8(0xA0 | 33) + u16(1) +
                             u16(3) + "\x42\x01\x01";
    // The count of 2 covers two sample entries in one track, so a single parse shows that reading
    // the second does not disturb what the first one set.
    const std::string stsd =
        box("stsd", full(0, 0) + u32(2) + avc1 + sample_entry("hvc1", box("hvcC", hvcC)));
    // Rows are independent. Each builds its bytes in place, and the offsets its check expects
    // follow from box headers of 8 bytes, or 16 where the size is a 64-bit one.
    const std::vector<case_t> cases = {
        {"a 64-bit size has a 16-byte header", box("ftyp", "isom") + box64("mdat", "0123456789"),
         [](mp4_file_info_t& info, const std::string&) {
             // The offset is that of the payload, not of the box: ftyp takes 8 + 4 = 12 bytes,
             // then the mdat header 16, so the data starts at 28. The size counts the ten payload
             // bytes without the header.
             ASSERT_TRUE(info.mdat);
             EXPECT_EQ(info.mdat->header_size, 16u);
             EXPECT_EQ(info.mdat->offset, 12u + 16u);
             EXPECT_EQ(info.mdat->size, 10u);
         }},
        {"avc1 is descended 78 bytes; hvc1 sets its flag and gives its hvcC", box("moov", track(stsd)),
         [&](mp4_file_info_t& info, const std::string&) {
             // Two sample entries still make one track. This has to be an ASSERT, as the next line
             // indexes the vector.
             ASSERT_EQ(info.tracks.size(), 1u);
             auto& track = info.tracks[0];
             ASSERT_TRUE(track.avcC);
             EXPECT_EQ(std::string(track.avcC->sps.begin(), track.avcC->sps.end()), sps);
             EXPECT_EQ(std::string(track.avcC->pps.begin(), track.avcC->pps.end()), pps);
             ASSERT_TRUE(track.avcC_header && track.avcC_header->sps && track.avcC_header->pps);
             EXPECT_EQ(track.avcC_header->nal_length_size, 4u);
             EXPECT_EQ(track.track_id, 1u);
             EXPECT_TRUE(track.has_hvc1);
             EXPECT_FALSE(track.has_hev1);
             ASSERT_TRUE(track.hvcC_header);
             ASSERT_EQ(track.hvcC_header->parameter_sets.size(), 1u);
             EXPECT_EQ(track.hvcC_header->parameter_sets[0].length(), 3u);
             // A copy's views point into its own bytes.
             const mp4_file_info_t::media_info_t copy = track;
             // The header's parameter sets are views, so a memberwise copy would leave them
             // pointing into the source's vector. The checks therefore compare pointers with the
             // copy's own storage: the first set must not lie before its start, nor the second
             // begin at or past its end.
             const auto* own = copy.avcC_bytes.data();
             EXPECT_GE(copy.avcC_header->sps->data(), own);
             EXPECT_LT(copy.avcC_header->pps->data(), own + copy.avcC_bytes.size());
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.avcC_header->pps->data()), 4), pps);
             EXPECT_GE(copy.hvcC_header->parameter_sets[0].data(), copy.hvcC_bytes.data());
         }},
        {"a zero word after the children of a sample entry ends its child list",
         box("moov",
             track(box("stsd", full(0, 0) + u32(1) +
                                   sample_entry("avc1", box("avcC", avcC_record({sps}, {pps})) +
                                                            box("btrt", std::string(12, '\0')) + u32(0))))),
         [&](mp4_file_info_t& info, const std::string&) {
             // The avcC before the terminator must still be read in full. Four zero bytes are too
             // few for a box header and are accepted as an end mark, while a non-zero word in the
             // same place is an error, as the malformed cases show.
             ASSERT_EQ(info.tracks.size(), 1u);
             ASSERT_TRUE(info.tracks[0].avcC);
             EXPECT_EQ(std::string(info.tracks[0].avcC->sps.begin(), info.tracks[0].avcC->sps.end()), sps);
         }},
        {"the first mdat after a moof is the fragment's, a second the progressive one",
         box("mdat", "early") + fragment(box("tfhd", full(0, 0) + u32(1)), "", "frag") + box("mdat", "late"),
         [](mp4_file_info_t& info, const std::string& bytes) {
             // "early" comes before the moof and "late" after the fragment's own mdat, so both
             // count as progressive, and the later one replaces the earlier in `info.mdat`. Only
             // the mdat directly claimed by the moof is stored with the fragment.
             ASSERT_EQ(info.fragments.size(), 1u);
             ASSERT_TRUE(info.fragments[0].mdat && info.mdat);
             EXPECT_EQ(bytes.substr(info.fragments[0].mdat->offset, 4), "frag");
             EXPECT_EQ(bytes.substr(info.mdat->offset, 4), "late");
             EXPECT_EQ(info.fragments[0].moof.sequence_number, 7u);
         }},
        {"an mdat before any moof is the progressive one",
         box("mdat", "early") + box("moof", box("mfhd", full(0, 0) + u32(1))),
         [](mp4_file_info_t& info, const std::string& bytes) {
             // The moof is the last box, so its fragment ends up without an mdat: one that came
             // earlier is not attached to it afterwards.
             ASSERT_TRUE(info.mdat);
             EXPECT_EQ(bytes.substr(info.mdat->offset, 5), "early");
             ASSERT_EQ(info.fragments.size(), 1u);
             EXPECT_FALSE(info.fragments[0].mdat);
         }},
        {"tables: stts and ctts expand per sample, fixed stsz, stco and co64 in box order",
         box("moov",
             track(tts("stts", {{3, 3000}, {2, 1500}, {0, 7}}) + tts("ctts", {{2, 0xFFFFFC18}}) +
                   box("stsz", full(0, 0) + u32(1000) + u32(4)) + box("stco", full(0, 0) + u32(1) + u32(40)) +
                   box("co64", full(0, 0) + u32(1) + u64(1ull << 33)))),
         [](mp4_file_info_t& info, const std::string&) {
             // The stts entries are (count, delta) pairs: 3 of 3000, 2 of 1500, and a count of 0
             // that adds nothing, so five deltas. The ctts value 0xFFFFFC18 is read as signed,
             // giving -1000. The stsz has one size of 1000 for 4 samples. Offsets from stco and
             // co64 land in one list, and 1 << 33 would not survive 32-bit storage.
             auto& track = info.tracks.at(0);
             EXPECT_EQ(track.decode_deltas, (std::vector<std::int32_t>{3000, 3000, 3000, 1500, 1500}));
             EXPECT_EQ(track.composition_offsets, (std::vector<std::int32_t>{-1000, -1000}));
             EXPECT_EQ(track.sample_sizes, (std::vector<std::uint32_t>(4, 1000)));
             EXPECT_EQ(track.chunk_offsets, (std::vector<std::uint64_t>{40, 1ull << 33}));
         }},
        {"the sample-to-chunk walk",
         box("moov",
             track(box("stsz",
                       full(0, 0) + u32(0) + u32(6) + u32(1) + u32(2) + u32(3) + u32(4) + u32(5) + u32(6)) +
                   box("stsc", full(0, 0) + u32(2) + u32(1) + u32(2) + u32(1) + u32(3) + u32(1) + u32(1)) +
                   box("stco", full(0, 0) + u32(4) + u32(100) + u32(200) + u32(300) + u32(400)))),
         [](mp4_file_info_t& info, const std::string&) {
             // The stsc entries are runs: from chunk 1 two samples each, from chunk 3 one each.
             // Sizes are 1 to 6, so chunk 1 at 100 holds samples at 100 and 101, and chunk 2 at
             // 200 holds them at 200 and 200 + 3 = 203. The 500-byte buffer stands for file
             // offsets 50 to 549, which covers them all.
             const std::string buffer(500, 'x');
             std::vector<const_raw_data_t> views;
             korvane::get_mp4_sample_ranges(view_of(buffer), 50, info.tracks.at(0), views);
             // Chunk 1: samples 1-2, chunk 2: 3-4, chunk 3: 5, chunk 4: 6.
             EXPECT_EQ(offsets(views, buffer, 50),
                       (std::vector<std::uint64_t>{100, 101, 200, 203, 300, 400}));
             // With the buffer starting at 150, the first sample at 100 lies before it. That must
             // raise an error rather than give a pointer ahead of the buffer.
             std::vector<const_raw_data_t> before;
             EXPECT_THROW(korvane::get_mp4_sample_ranges(view_of(buffer), 150, info.tracks.at(0), before),
                          std::runtime_error);
         }},
        {"trun 0x301 reads a duration and a size per sample; runs count from the moof",
         fragment(box("tfhd", full(0, 0x020000) + u32(1)),
                  box("trun", full(0, 0x301) + u32(2) + u32(0) + u32(3000) + u32(2) + u32(3003) + u32(3)),
                  "AABBB"),
         [](mp4_file_info_t& info, const std::string& bytes) {
             // Flags 0x301 combine 0x001 (a data offset), 0x100 (a duration per sample) and 0x200
             // (a size per sample), so the words after the count are 0, then (3000, 2) and (3003,
             // 3). Per-sample flags are absent and must stay unset instead of reading as zero.
             auto& fragment = info.fragments.at(0);
             const auto& trun = fragment.moof.trafs.at(0).truns.at(0);
             ASSERT_EQ(trun.samples.size(), 2u);
             EXPECT_EQ(trun.samples[1].duration, 3003u);
             EXPECT_EQ(trun.samples[1].size, 3u);
             EXPECT_FALSE(trun.samples[0].flags);
             // The data offset counts from the moof's first byte: point it at the mdat payload.
             fragment.moof.trafs[0].truns[0].data_offset =
                 static_cast<std::int32_t>(fragment.mdat->offset - fragment.moof_start());
             // The buffer holds only the file's tail from the payload on, so its base offset is
             // the payload's. Passing no track id takes the runs of every track.
             const std::string buffer = bytes.substr(fragment.mdat->offset);
             std::vector<const_raw_data_t> views;
             korvane::get_mp4_sample_ranges(view_of(buffer), fragment.mdat->offset, fragment, std::nullopt,
                                            views);
             ASSERT_EQ(views.size(), 2u);
             EXPECT_EQ(text(views[0]), "AA");
             EXPECT_EQ(text(views[1]), "BBB");
         }},
        {"an explicit base data offset; default sizes fill in; no size gives no view; other tracks are "
         "skipped",
         fragment(box("tfhd", full(0, 0x11) + u32(2) + u64(1000) + u32(2)),
                  box("trun", full(0, 0x201) + u32(2) + u32(5) + u32(3) + u32(1)) +
                      box("trun", full(0, 0) + u32(1)),
                  ""),
         [](mp4_file_info_t& info, const std::string&) {
             // The tfhd flags 0x11 carry a base of 1000 and a default size of 2. The first run
             // starts at 1000 + 5 and has sizes 3 and 1, so 1005 and 1008. The second run has
             // neither offset nor sizes: it continues where the first ended, at 1009, with the
             // default size. The mdat is empty, so the positions come from the base alone.
             auto& fragment = info.fragments.at(0);
             const std::string buffer(100, 'x');
             std::vector<const_raw_data_t> views;
             korvane::get_mp4_sample_ranges(view_of(buffer), 1000, fragment, std::nullopt, views);
             EXPECT_EQ(offsets(views, buffer, 1000), (std::vector<std::uint64_t>{1005, 1008, 1009}));
             EXPECT_EQ(fragment.moof.trafs[0].truns[1].samples[0].size, 2u);
             // The fragment belongs to track 2, so asking for track 1 skips its runs without an
             // error.
             std::vector<const_raw_data_t> of_track_1;
             korvane::get_mp4_sample_ranges(view_of(buffer), 1000, fragment, 1u, of_track_1);
             EXPECT_TRUE(of_track_1.empty());
             std::vector<const_raw_data_t> past_the_end;
             // Eight bytes from 1000 end at 1008. The first sample, 1005 to 1007, just fits, and
             // the next one at 1008 is the first beyond the end.
             const std::string short_buffer = buffer.substr(0, 8);
             EXPECT_THROW(korvane::get_mp4_sample_ranges(view_of(short_buffer), 1000, fragment, std::nullopt,
                                                         past_the_end),
                          std::runtime_error);
         }},
    };
    // An ASSERT inside a check leaves only that check, so the remaining rows still run; a parse
    // that throws here ends the whole test. The trace adds the row's name to any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mp4_file_info_t info;
        ASSERT_NO_THROW(info = parse(c.bytes));
        c.check(info, c.bytes);
    }
}

// Wraps an empty box in `depth` containers from the inside out, so each pass encloses all the
// bytes built so far. A depth of 40 goes past the parser's bound of 32.
std::string nested(int depth) {
    std::string bytes = box("free", "");
    for (int i = 0; i < depth; ++i)
        bytes = box("moov", bytes);
    return bytes;
}

// Sample ranges of every track and fragment, as a video file reads them.
void read_all_samples(const std::string& bytes) {
    // Parsing alone does not look up sample positions, so errors in offsets can surface only in
    // the range calls. The view covers the whole segment with base 0, which makes file offsets and
    // buffer indices the same.
    auto info = parse(bytes);
    std::vector<const_raw_data_t> views;
    const const_raw_data_t all = view_of(bytes);
    for (const auto& track : info.tracks)
        korvane::get_mp4_sample_ranges(all, 0, track, views);
    for (auto& fragment : info.fragments)
        korvane::get_mp4_sample_ranges(all, 0, fragment, std::nullopt, views);
}

TEST(Mp4Parse, MalformedSegmentsAreErrors) {
    struct case_t {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Smallest usable boxes for the ordering cases: the run has no samples and the decode time is
    // 0, so the order or number of the boxes is what the parser objects to.
    const std::string tfhd = box("tfhd", full(0, 0) + u32(1));
    const std::string trun = box("trun", full(0, 0) + u32(0));
    const std::string tfdt = box("tfdt", full(0, 0) + u32(0));
    // Supplies the mfhd and tfhd that a valid fragment starts with, so a row lists only the
    // children under test.
    const auto traf = [&](const std::string& children) {
        return box("moof", box("mfhd", full(0, 0) + u32(1)) + box("traf", tfhd + children));
    };
    const auto stbl = [](const std::string& children) { return box("moov", track(children)); };
    // Two counts of 0x7FFFFFFF add up to 4294967294, which must be caught before memory is set
    // aside for them. A size word of 1 announces a 64-bit size, so 15 is below that form's 16-byte
    // header, as 7 is below the usual 8. A 64-bit size of all ones would wrap if added to a
    // position. The three zero bytes need an explicit length, as a plain literal would end at the
    // first.
    const std::vector<case_t> cases = {
        {"mdat inside a moof", box("moof", box("mfhd", full(0, 0) + u32(1)) + box("mdat", "")),
         "unexpected atom type 'mdat' in moof after header"},
        {"two tfdt", traf(tfdt + tfdt), "multiple tfdt atoms in traf atom"},
        {"tfdt after trun", traf(trun + tfdt), "tfdt has to occur before trun"},
        {"avcC with two SPS",
         stbl(box("stsd",
                  full(0, 0) + u32(1) + sample_entry("avc1", box("avcC", avcC_record({sps, sps}, {pps}))))),
         "avcC has 2 SPS, not 1"},
        {"avcC too short for its PPS",
         stbl(box("stsd",
                  full(0, 0) + u32(1) +
                      sample_entry("avc1", box("avcC", avcC_record({sps}, {pps}).substr(0, 8 + 5 + 2))))),
         "avcC too short for its parameter sets"},
        {"stts with more samples than bytes", stbl(tts("stts", {{0x7FFFFFFF, 1}, {0x7FFFFFFF, 1}})),
         "malformed segment: stts box announces 4294967294 samples"},
        {"a ctts table past its box", stbl(tts("ctts", {{1, 1}}).substr(0, 20)), "malformed segment"},
        {"fixed-size stsz with more samples than bytes",
         stbl(box("stsz", full(0, 0) + u32(1) + u32(1000000))),
         "malformed segment: stsz box announces 1000000 samples"},
        {"stsc with 0 samples per chunk", stbl(box("stsc", full(0, 0) + u32(1) + u32(1) + u32(0) + u32(1))),
         "malformed segment: stsc box has an entry with chunk 1 and 0 samples per chunk"},
        {"stsc with first chunk 0", stbl(box("stsc", full(0, 0) + u32(1) + u32(0) + u32(1) + u32(1))),
         "malformed segment: stsc box has an entry with chunk 0"},
        {"a box past its parent", box("moov", u32(100) + "trak"), "trak box passes its parent's end (moov)"},
        {"a child list ending in a non-zero word",
         box("moov", track(box("stsd", full(0, 0) + u32(1) + sample_entry("avc1", u32(1))))),
         "avc1 box holds a box header that passes its end"},
        {"a box past a sample entry after its children",
         box("moov", track(box("stsd", full(0, 0) + u32(1) +
                                           sample_entry("avc1", box("avcC", avcC_record({sps}, {pps})) +
                                                                    u32(20) + "btrt")))),
         "btrt box passes its parent's end (avc1)"},
        {"a box past the data", box("free", "") + u32(1000) + "mdat" + "abc", "passes its parent's end"},
        {"a 64-bit size past the data", u32(1) + "mdat" + u64(~0ull), "passes its parent's end"},
        {"a size below its header", u32(7) + "free", "has a size of 7, below its header"},
        {"a 64-bit size below its header", u32(1) + "free" + u64(15), "has a size of 15, below its header"},
        {"a size of 0", u32(0) + "mdat" + "abc", "has a size of 0, below its header"},
        {"a truncated header", std::string("\0\0\0", 3), "file box holds a box header that passes its end"},
        {"containers nested past the bound", nested(40), "nests deeper than 32 boxes"},
        {"a base data offset beyond the signed range",
         fragment(box("tfhd", full(0, 0x01) + u32(1) + u64(~0ull)),
                  box("trun", full(0, 0x201) + u32(1) + u32(0) + u32(1)), "x"),
         "trun data offset outside the data"},
        {"trun samples past its end", traf(box("trun", full(0, 0x300) + u32(1000) + u32(1))),
         "passes its end"},
    };
    // The expected text is a fragment of the message, so a row can leave out prefixes or
    // positions. A different exception type is not caught here and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_all_samples(c.bytes);
            ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// Splits samples in which each NAL unit follows its big-endian length, then checks the bounds of
// the subrange call.
TEST(Mp4Parse, NalUnitsOfASample) {
    struct case_t {
        std::string sample;
        std::size_t length_size;
        std::vector<std::string> units;
        bool throws = false;
    };
    // Lengths are explicit because the data holds zero bytes. A prefix size of 3 yields nothing
    // rather than an error, and so does a sample shorter than one prefix. A length of 0 gives an
    // empty unit. A length of 5 with one byte left throws, but a lone trailing byte, too short for
    // another prefix, is ignored.
    const std::vector<case_t> cases = {
        {std::string("\0\0\0\x02\xAA\xBB\0\0\0\x01\xCC", 11), 4, {"\xAA\xBB", "\xCC"}},
        {std::string("\0\0\0\x02\xAA\xBB\0\0\0\x01\xCC", 11), 3, {}},
        {std::string("\0\x01\xAA\0\x00", 5), 2, {"\xAA", ""}},
        {std::string("\0\x01", 2), 4, {}},
        {std::string("\0\0\0\x05\xAA", 5), 4, {}, true},
        {std::string("\0\0\0\x01\xAA\x00", 6), 4, {"\xAA"}},
    };
    for (const auto& c : cases) {
        const const_raw_data_t sample = view_of(c.sample);
        // The exact message is compared, which ties the error to the subrange check and not to
        // some other out-of-range access.
        if (c.throws) {
            try {
                korvane::split_length_prefixed_nalus(sample, c.length_size);
                ADD_FAILURE() << "no error";
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "invalid subdata");
            }
            continue;
        }
        std::vector<std::string> units;
        for (const auto& unit : korvane::split_length_prefixed_nalus(sample, c.length_size))
            units.push_back(text(unit));
        EXPECT_EQ(units, c.units);
    }
    // Arguments are offset and length. Ending exactly at the end (2 + 4 = 6) is allowed; 3 + 4 = 7
    // is not, nor is a start past the end, even for zero bytes. In the last call 1 plus the
    // largest size wraps to 0, so a bounds check on the plain sum would let it through.
    const std::string letters = "abcdef";
    const const_raw_data_t bytes = view_of(letters);
    EXPECT_EQ(text(bytes.subdata(2, 4)), "cdef");
    EXPECT_THROW(bytes.subdata(3, 4), std::out_of_range);
    EXPECT_THROW(bytes.subdata(7, 0), std::out_of_range);
    EXPECT_THROW(bytes.subdata(1, ~std::size_t{0}), std::out_of_range);
}

TEST(Mp4Parse, SimpleFileViewsTheAudioTrackOfEveryMdat) {
    // Video first, as a muxer that requests its video pad first writes it: its samples are no audio.
    const auto chunk = [](std::uint32_t offset) {
        // One chunk of two 2-byte samples at `offset`, so each track occupies 4 bytes of the mdat.
        return box("stsz", full(0, 0) + u32(2) + u32(2)) +
               box("stsc", full(0, 0) + u32(1) + u32(1) + u32(2) + u32(1)) +
               box("stco", full(0, 0) + u32(1) + u32(offset));
    };
    // The edit starts at media time 1024, so that many ticks at the head of the audio are to be
    // skipped; 0x10000 is a rate of 1.0 in 16.16 fixed point.
    const std::string priming =
        box("edts", box("elst", full(0, 0) + u32(1) + u32(96000) + u32(1024) + u32(0x10000)));
    // The audio chunk starts 4 bytes after the video's, matching the payload "VVVVPPQQ".
    const auto moov = [&](std::uint32_t mdat_payload) {
        return box("moov",
                   track(chunk(mdat_payload), 1) + track(chunk(mdat_payload + 4), 2, 48000, "soun", priming));
    };
    // Built with offset 0 just to measure it. Chunk offsets have a fixed width, so the moov keeps
    // its size when the real value goes in.
    const std::string progressive = moov(0) + box("mdat", "VVVVPPQQ");
    // Removing the 8 payload bytes and the 8-byte mdat header leaves the moov's size; adding the
    // header back gives the file offset of the payload.
    std::string bytes =
        moov(static_cast<std::uint32_t>(progressive.size() - 8 - 8 + 8)) + box("mdat", "VVVVPPQQ");
    // Both runs count from the moof; the audio's follows the video's 4 bytes.
    const auto traf = [](std::uint32_t track_id, std::uint32_t data_offset) {
        // Flags 0x201 give the run a data offset and a size per sample: one sample, of 4 bytes for
        // the video and 3 for the audio.
        return box("traf",
                   box("tfhd", full(0, 0x020000) + u32(track_id)) +
                       box("trun", full(0, 0x201) + u32(1) + u32(data_offset) + u32(track_id == 1 ? 4 : 3)));
    };
    const auto moof_of = [&](std::uint32_t base) {
        return box("moof", box("mfhd", full(0, 0) + u32(1)) + traf(1, base) + traf(2, base + 4));
    };
    // Measured with a dummy base, as above. The offsets count from the moof, so its position in
    // the file does not matter; only the 8-byte mdat header is added.
    const std::uint32_t moof_size = static_cast<std::uint32_t>(moof_of(0).size());
    bytes += moof_of(moof_size + 8) + box("mdat", "vvvvFFF");
    korvane::char_array_stream_t in(bytes.data(), bytes.size());
    korvane::simple_mp4_file_t file(in);
    std::vector<std::string> samples;
    for (const auto& view : file.samples())
        samples.push_back(text(view));
    // Audio comes from the progressive part first and then from the fragment, in file order. A "V"
    // or "v" here would mean that the track filter failed in one of the two.
    EXPECT_EQ(samples, (std::vector<std::string>{"PP", "QQ", "FFF"}));
    EXPECT_EQ(file.skipped_ticks(), 1024);
    EXPECT_EQ(file.timescale(), 48000u);

    // The file's only track is video, so the constructor itself must throw; the message counts the
    // tracks it looked at.
    const std::string video_only = box("moov", track(chunk(0))) + box("mdat", "VVVV");
    korvane::char_array_stream_t video_in(video_only.data(), video_only.size());
    try {
        korvane::simple_mp4_file_t refused(video_in);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no media found: no audio track among 1 tracks");
    }
}

} // namespace
