/*
 * Checks a read-only stream over a caller's array: reading, seeking, putting bytes back and
 * refusing output. Errors appear as state bits when the stream is used and as exceptions when the
 * buffer is called directly. The bits stay set after a failure, so the tests call clear() before
 * they look at the position or read again.
 */
#include "utils/char_array_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvane::char_array_stream_t;

TEST(CharArrayStream, ReadsSeeksAndReportsEndOfFile) {
    const char data[] = {'A', 'B', 'C'};
    char_array_stream_t in(data, sizeof data);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), 'A');
    EXPECT_EQ(in.tellg(), 1);
    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(in.tellg(), 3);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());

    // The failed read set the fail bit as well as the end bit, and seekg() does nothing while the
    // fail bit is set.
    in.clear();
    in.seekg(1);
    char two[8] = {};
    // Takes just the two bytes left of the eight asked for; the zeros behind them end the string
    // compared next.
    EXPECT_EQ(in.readsome(two, sizeof two), 2);
    EXPECT_EQ(std::string(two), "BC");
    in.seekg(-2, std::ios_base::cur);
    EXPECT_EQ(in.tellg(), 1);

    char_array_stream_t empty(data, 0);
    EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
}

TEST(CharArrayStream, SeekOutsideTheRangeFailsAndKeepsThePosition) {
    const char data[] = "abcd";
    // A length of 4 leaves out the terminating zero, so offset 4 is the end and 5 lies outside.
    char_array_stream_t in(data, 4);
    in.get();
    in.seekg(5);
    EXPECT_TRUE(in.fail());
    // tellg() returns -1 while the stream has failed, so the state is cleared before the position
    // is checked.
    in.clear();
    EXPECT_EQ(in.tellg(), 1);
    in.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(in.fail());
    in.clear();
    EXPECT_EQ(in.get(), 'b');
}

TEST(CharArrayStream, PutbackAcceptsOnlyTheByteBefore) {
    const char data[] = {'\xc8', 'x'};
    char_array_stream_t in(data, sizeof data);
    EXPECT_TRUE(in.putback('q').fail()); // at the beginning
    in.clear();
    int c = in.get();
    // Bytes are returned as unsigned values: 0xc8 gives 200, not a negative number that could be
    // mistaken for the end of the file.
    EXPECT_EQ(c, 200);
    EXPECT_TRUE(in.putback('\xc8').good());
    EXPECT_EQ(in.get(), 200);
    // The byte before the position is 0xc8, and the array is const, so a different byte cannot be
    // written in its place.
    EXPECT_TRUE(in.putback('y').fail());
    in.clear();
    EXPECT_TRUE(in.unget().good());
    EXPECT_EQ(in.get(), 200);
    EXPECT_EQ(in.get(), 'x');
}

TEST(CharArrayStream, RefusesOutputAndOutputSeeks) {
    const char data[] = "ab";
    korvane::generic_char_array_buffer_t<const char> buffer(data, 2);
    std::streambuf& sb = buffer;
    auto expect_output_error = [](auto f) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "char_array_buffer_t does not support output");
        }
    };
    expect_output_error([&] { sb.sputc('x'); });
    expect_output_error([&] { sb.sputn("xy", 2); });
    expect_output_error([&] { sb.pubseekoff(0, std::ios_base::cur, std::ios_base::out); });
    // Asking for both directions is refused too, although the input half alone would be allowed.
    expect_output_error(
        [&] { sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out); });
    try {
        sb.pubseekoff(0, static_cast<std::ios_base::seekdir>(7), std::ios_base::in);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid seek dir enum");
    }
    EXPECT_EQ(sb.in_avail(), 2);
    EXPECT_EQ(sb.pubsync(), 0);

    // Through the stream a throwing buffer becomes the bad state.
    char_array_stream_t in(data, 2);
    // Shares the reading stream's buffer. Output operators catch what the buffer throws and set
    // the bad bit, so nothing escapes here.
    std::ostream out(in.rdbuf());
    out << "x";
    EXPECT_TRUE(out.bad());

    const char other[] = "xyz";
    // pubsetbuf() takes a non-const pointer, hence the cast. Reading restarts at the new array:
    // one of its three bytes is consumed and two remain.
    sb.pubsetbuf(const_cast<char*>(other), 3);
    EXPECT_EQ(sb.sbumpc(), 'x');
    EXPECT_EQ(sb.in_avail(), 2);
}

} // namespace
