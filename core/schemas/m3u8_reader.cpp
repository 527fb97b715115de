/*
 * Follows an HLS playlist file while it is being written. read_m3u8 makes one pass: it scans the
 * header from the top, continues at the saved offset, hands header, segments and end to callbacks,
 * and returns the state for the next pass. m3u8_reader_t makes its first pass in the constructor
 * and further ones from a poll timer, filling the shared playlist and reporting changes through
 * its callback. A pass arms the timer for the next, so passes do not overlap. _mutex guards the
 * stop and done flags and the count of pending handlers, which must reach zero before destruction.
 */
#include "schemas/m3u8_reader.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/format.hpp>

#include "schemas/segment_info.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

// The line patterns, matched by hand (whole lines, as the system has always read them):
//   "#EXTINF:" blanks number blanks ("," title)? blanks    number: digits ("." digits* | any digits)?
//   "#EXT-X-PAST-EDIT-COUNT:" blanks digits blanks
//   "#EXT-X-ENDLIST" blanks
//   "#EXT-X-GAP" blanks
//   "#EXT-X-BYTERANGE:" blanks digits "@"? digits? blanks
// Lines may end in "\r\n". A past edit count that does not fit its field makes the line match
// nothing; a duration or byte range out of range is a parse error.

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A position in one line that moves forward and stops at its end. prefix has to come first: it
// compares from the start of the line and sets pos outright.
struct cursor_t {
    std::string_view line;
    std::size_t pos = 0;

    bool at_end() const { return pos == line.size(); }
    bool prefix(std::string_view p) {
        if (line.substr(0, p.size()) != p)
            return false;
        pos = p.size();
        return true;
    }
    void blanks() {
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
    }
    std::size_t digits() {
        const auto start = pos;
        while (pos < line.size() && is_digit(line[pos]))
            ++pos;
        return pos - start;
    }
    bool blanks_to_end() {
        blanks();
        return at_end();
    }
};

// Succeeds only when the number fits T and uses up the whole text, so an empty text fails as well.
template <typename T> bool parse_integer(std::string_view digits, T& out) {
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

// too_big means that the line has the right shape but its number is out of range. Callers pass
// over such an edit count but raise an error for a duration or byte range.
enum class match_t { no, yes, too_big };

match_t match_duration(std::string_view line, float& seconds) {
    cursor_t c{line};
    if (!c.prefix("#EXTINF:"))
        return match_t::no;
    c.blanks();
    const auto start = c.pos;
    if (c.digits() == 0)
        return match_t::no;
    // The digits after the point may be missing, so "9." is accepted like "9.5".
    if (c.pos < line.size() && line[c.pos] == '.') {
        ++c.pos;
        c.digits();
    } else if (c.pos + 1 < line.size() && line[c.pos] != '\n' && line[c.pos] != '\r' &&
               is_digit(line[c.pos + 1])) {
        ++c.pos; // any one separator between two runs of digits
        c.digits();
    }
    const auto number = line.substr(start, c.pos - start);
    c.blanks();
    if (!c.at_end() && line[c.pos] != ',')
        return match_t::no;
    // after the comma anything is a title
    float value = 0;
    // Parsing stops at the first character that cannot belong to the number, and only the error
    // code is checked: "9,5" gives 9.
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec != std::errc())
        return match_t::too_big;
    if (!(value <= schemas::longest_segment_seconds))
        return match_t::too_big;
    seconds = value;
    return match_t::yes;
}

match_t match_past_edit_count(std::string_view line, std::int32_t& count) {
    cursor_t c{line};
    if (!c.prefix("#EXT-X-PAST-EDIT-COUNT:"))
        return match_t::no;
    c.blanks();
    const auto start = c.pos;
    if (c.digits() == 0)
        return match_t::no;
    const auto number = line.substr(start, c.pos - start);
    if (!c.blanks_to_end())
        return match_t::no;
    return parse_integer(number, count) ? match_t::yes : match_t::too_big;
}

bool match_list_end(std::string_view line) {
    cursor_t c{line};
    return c.prefix("#EXT-X-ENDLIST") && c.blanks_to_end();
}

bool match_gap(std::string_view line) {
    cursor_t c{line};
    return c.prefix("#EXT-X-GAP") && c.blanks_to_end();
}

match_t match_byte_range(std::string_view line, byte_range_t& range) {
    cursor_t c{line};
    if (!c.prefix("#EXT-X-BYTERANGE:"))
        return match_t::no;
    c.blanks();
    const auto length_start = c.pos;
    if (c.digits() == 0)
        return match_t::no;
    const auto length = line.substr(length_start, c.pos - length_start);
    // "100@50" gives length 100 and offset 50. For a plain "100" the offset text is empty, and the
    // offset keeps the default of byte_range_t.
    if (c.pos < line.size() && line[c.pos] == '@')
        ++c.pos;
    const auto offset_start = c.pos;
    c.digits();
    const auto offset = line.substr(offset_start, c.pos - offset_start);
    if (!c.blanks_to_end())
        return match_t::no;
    byte_range_t parsed;
    if (!parse_integer(length, parsed.length))
        return match_t::too_big;
    if (!offset.empty() && !parse_integer(offset, parsed.offset))
        return match_t::too_big;
    // A range whose end lies beyond the last byte position names no part of any file.
    if (parsed.length > std::numeric_limits<std::uint64_t>::max() - parsed.offset)
        return match_t::too_big;
    range = parsed;
    return match_t::yes;
}

// Lines of a part of the file; only lines ended by a newline are complete.
class lines_t {
public:
    // base is the file position of the text's first byte, which lets position() answer in file
    // terms. The text is only viewed, so it must outlive this object.
    lines_t(std::string_view text, std::uint64_t base) : _text(text), _base(base) {}

    // The next complete line (without its "\n" or "\r\n"); false at the end of the complete lines.
    bool next(std::string_view& line) {
        const auto newline = _text.find('\n', _pos);
        if (newline == std::string_view::npos)
            return false;
        line = _text.substr(_pos, newline - _pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        _pos = newline + 1;
        return true;
    }
    // What follows the last complete line (a line still being written).
    std::string_view rest() const { return _text.substr(_pos); }
    // The file position just after the last line returned.
    std::uint64_t position() const { return _base + _pos; }

private:
    std::string_view _text;
    std::uint64_t _base;
    std::size_t _pos = 0;
};

// Blank lines stand between entries or inside them in some writers' files; they carry nothing.
bool is_blank_line(std::string_view line) {
    for (char c : line)
        if (!is_blank(c))
            return false;
    return true;
}

[[noreturn]] void throw_out_of_range(const std::filesystem::path& path, const char* what,
                                     std::string_view line) {
    throw m3u8_parse_error_t(
        (boost::format("%s: %s out of range in '%s'") % path.string() % what % excerpt(line)).str());
}

bool read_part(std::ifstream& in, std::uint64_t from, std::uint64_t to, std::string& out) {
    out.resize(static_cast<std::size_t>(to - from));
    // An earlier read that ran into the end of the file leaves the stream failed, and the seek
    // would then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A file that shrank since its size was taken yields fewer bytes; the text is cut to what
    // really arrived.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// complete tells that the first duration or the end tag was reached, so an edit count standing
// before it has been seen.
struct header_scan_t {
    bool complete = false;
    std::optional<std::int64_t> past_edit_count;
};

// Reads from the top in chunks until a duration or end tag closes the header. Running out of file
// first leaves the header incomplete, and the caller then waits for a later pass.
header_scan_t scan_header(std::ifstream& in, std::uint64_t size) {
    header_scan_t header;
    constexpr std::uint64_t chunk = 4096; // headers are short
    std::string text;
    std::uint64_t read_to = 0;
    std::size_t scanned = 0; // start of the first line not yet looked at
    while (true) {
        const auto to = std::min(size, read_to + chunk);
        std::string more;
        read_part(in, read_to, to, more);
        const bool at_end = more.size() < to - read_to || to == size;
        read_to += more.size();
        text += more;
        // Made anew for each chunk, because appending to text may move its storage and would leave
        // old views dangling.
        lines_t lines(std::string_view(text).substr(scanned), scanned);
        std::string_view line;
        while (lines.next(line)) {
            TRACE2_FREE(boost::format("header line: '%s'") % std::string(line));
            std::int32_t count = 0;
            float seconds = 0;
            // If several counts precede the first duration, the last one stays. A duration out of
            // range still closes the header; its error is raised by the main pass.
            if (match_past_edit_count(line, count) == match_t::yes) {
                header.past_edit_count = count;
            } else if (match_duration(line, seconds) != match_t::no || match_list_end(line)) {
                header.complete = true;
                return header;
            }
        }
        // A line cut by the chunk border is not counted as scanned, so it is looked at again,
        // whole, once the next chunk is appended.
        scanned = static_cast<std::size_t>(lines.position());
        if (at_end) {
            if (match_list_end(lines.rest()))
                header.complete = true;
            return header;
        }
    }
}

} // namespace

// One pass over the file. The state comes back unchanged when the file is absent, cannot be opened
// or has no complete header yet, so the caller can simply try again. It is passed by value: if a
// callback or a range error throws, the caller's copy still describes the pass before.
m3u8_read_state_t read_m3u8(const std::filesystem::path& playlist_path, const m3u8_callbacks_t& callbacks,
                            m3u8_read_state_t state) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(playlist_path, ec)))
        return state;

    std::ifstream in(playlist_path, std::ios::binary | std::ios::ate);
    if (!in)
        return state;
    const std::streamoff end = in.tellg();
    if (end < 0)
        return state;
    // The size is taken once and bounds the whole pass; bytes appended meanwhile are left for the
    // next one.
    const auto size = static_cast<std::uint64_t>(end);

    const auto header = scan_header(in, size);
    if (!header.complete) {
        TRACE2_FREE(boost::format("could not read header yet from %s") % playlist_path.string());
        return state;
    }

    // The presence of an edit count alone sends the pass back to the top, even when the count is
    // the same as last time.
    std::uint64_t position = state.read_offset;
    // A shorter file was rewritten: read it again from the top, like an edited one.
    if (!state.header_read || header.past_edit_count || size < state.read_offset) {
        if (callbacks.on_header)
            callbacks.on_header(m3u8_header_info_t{header.past_edit_count});
        state.header_read = true;
        state.in_gap = false;
        position = 0;
    }

    TRACE2_FREE(boost::format("reading from %s(%s) to %s") % position % position % size);
    std::string text;
    read_part(in, position, size, text);
    lines_t lines(text, position);

    // Duration, range and gap gather here from the tag lines until a path line closes the entry.
    std::optional<float> duration;
    std::optional<byte_range_t> range;
    bool in_gap = state.in_gap;
    // An entry is taken whole: a pass that ends inside one resumes at its first line.
    std::uint64_t entry_start = position;
    bool in_gap_at_entry_start = in_gap;

    std::string_view line;
    while (lines.next(line)) {
        TRACE2_FREE(boost::format("line: '%s'") % std::string(line));
        if (!line.empty() && line[0] == '#') {
            float seconds = 0;
            byte_range_t parsed;
            std::int32_t ignored = 0;
            if (match_gap(line)) {
                TRACE2_FREE("gap");
                in_gap = true;
            } else if (const auto m = match_duration(line, seconds); m != match_t::no) {
                if (m == match_t::too_big)
                    throw_out_of_range(playlist_path, "duration", line);
                duration = seconds;
                TRACE2_FREE(boost::format("duration: '%s'") % std::string(line));
            } else if (const auto b = match_byte_range(line, parsed); b != match_t::no) {
                if (b == match_t::too_big)
                    throw_out_of_range(playlist_path, "byte range", line);
                range = parsed;
                TRACE2_FREE(boost::format("byte-range: '%s'") % std::string(line));
            } else if (match_list_end(line)) {
                TRACE2_FREE("end");
                if (callbacks.on_end)
                    callbacks.on_end();
                // Nothing after the end tag is looked at.
                state.ended = true;
                state.in_gap = false;
                state.read_offset = lines.position();
                return state;
            } else {
                (void)ignored;
            }
            continue;
        }
        if (is_blank_line(line))
            continue;
        TRACE2_FREE(boost::format("path: '%s'") % std::string(line));
        // A path without a duration before it gives no segment, yet it still closes the entry and
        // drops a pending range or gap.
        if (duration) {
            m3u8_segment_info_t segment{*duration, std::nullopt, range};
            // A gap segment is reported without its path but with its duration, so the time line
            // keeps its length.
            if (!in_gap)
                segment.path = std::string(line);
            std::ostringstream range_text;
            range_text << segment.byte_range;
            TRACE2_FREE(boost::format("segment: '%s'(%s)@%s") % (segment.path ? *segment.path : "-") %
                        segment.duration % range_text.str());
            if (callbacks.on_segment)
                callbacks.on_segment(segment);
            duration.reset();
        }
        range.reset();
        in_gap = false;
        entry_start = lines.position();
        in_gap_at_entry_start = false;
    }

    // The end tag counts even without a newline, since a writer may leave the last line
    // unterminated.
    if (match_list_end(lines.rest())) {
        TRACE2_FREE("end");
        if (callbacks.on_end)
            callbacks.on_end();
        state.ended = true;
        state.in_gap = false;
        state.read_offset = size;
        return state;
    }

    // Suppose an entry starts at offset 100 and the pass ends after its duration line. The next
    // pass then resumes at 100 and reads the duration again together with the path. With nothing
    // pending, it resumes after the last complete line, so an unfinished line is read again in
    // full.
    if (duration || range || in_gap) {
        state.read_offset = entry_start;
        state.in_gap = in_gap_at_entry_start;
    } else {
        state.read_offset = lines.position();
        state.in_gap = false;
    }
    TRACE2_FREE(boost::format("read up to %s") % state.read_offset);
    return state;
}

// The strand is declared before the timers because they are constructed from it. Handlers bound to
// it never run at the same time as one another.
struct m3u8_reader_t::io_t {
    explicit io_t(boost::asio::any_io_executor executor)
        : strand(boost::asio::make_strand(executor)), poll_timer(strand), idle_timer(strand) {}

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer poll_timer;
    boost::asio::steady_timer idle_timer;
};

namespace {

// Fractions of a millisecond are cut off: 1.2345 seconds become 1234 ms.
std::chrono::milliseconds to_milliseconds(float seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0f));
}

// A segment counts as present only when its file holds all of its bytes.
schemas::segment_info_t::state_t state_on_disk(const std::filesystem::path& base_dir,
                                               const m3u8_segment_info_t& segment) {
    if (!segment.path)
        return schemas::segment_info_t::missing;
    schemas::segment_info_t info;
    info.path = segment.path;
    const auto file = info.absolute_path(base_dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec))
        return schemas::segment_info_t::missing;
    const auto size = std::filesystem::file_size(*file, ec);
    if (ec)
        return schemas::segment_info_t::missing;
    // Without a range one byte is enough, so only an empty file counts as missing. A range of
    // length 100 at offset 50 needs a file of at least 150 bytes.
    std::uint64_t needed = 1;
    if (segment.byte_range) {
        const auto& r = *segment.byte_range;
        if (r.length > std::numeric_limits<std::uint64_t>::max() - r.offset)
            return schemas::segment_info_t::missing;
        needed = r.offset + r.length;
    }
    return size >= needed ? schemas::segment_info_t::available : schemas::segment_info_t::missing;
}

} // namespace

m3u8_reader_t::m3u8_reader_t(std::filesystem::path playlist_path, schemas::segment_playlist_t& playlist,
                             boost::asio::any_io_executor executor, callback_t callback, float period,
                             std::optional<float> idle_period, time_point_t listed)
    : _playlist(playlist), _callback(std::move(callback)), _period(period), _idle_period(idle_period),
      _playlist_path(std::move(playlist_path)), _listed(listed),
      _io(std::make_unique<io_t>(std::move(executor))) {
    // The first pass runs on the constructing thread, so the callback may be called before the
    // constructor returns. It comes last because it uses the members set above.
    read(false);
}

// Pending handlers hold this pointer, so destruction blocks until they have run. The executor must
// still be running then, and a poll handler must not destroy its own reader, as it would wait for
// itself.
m3u8_reader_t::~m3u8_reader_t() {
    stop();
    wait();
}

void m3u8_reader_t::stop() {
    std::lock_guard lock(_mutex);
    // The flag covers what cancelling cannot reach: a pass in progress, or a handler already
    // queued with success. Both check it before going on.
    _stopping = true;
    _io->idle_timer.cancel();
    _io->poll_timer.cancel();
}

void m3u8_reader_t::wait() {
    std::unique_lock lock(_mutex);
    // Done alone is not enough, because a cancelled idle wait may still have its handler to run.
    _done_changed.wait(lock, [this] { return _done && _outstanding == 0; });
}

bool m3u8_reader_t::waiting_for_initial_read() const {
    std::lock_guard lock(_mutex);
    return !_initial_read_done;
}

void m3u8_reader_t::read(bool cancelled) {
    if (cancelled) {
        std::lock_guard lock(_mutex);
        unsafe_finish();
        return;
    }
    {
        std::lock_guard lock(_mutex);
        if (_stopping) {
            unsafe_finish();
            return;
        }
    }
    bool more = true;
    try {
        // _mutex is not held during the pass, so stop() can be called meanwhile, even from the
        // callback.
        more = read_some();
    } catch (const std::exception& e) {
        // A pass that fails (an unreadable file) is tried again at the next poll.
        log_message(
            (boost::format("m3u8 read of %s failed: %s") % _playlist_path.string() % printable(e.what()))
                .str());
    } catch (...) {
        // Anything that is not a std::exception ends the reader before it travels on; otherwise
        // wait() would never return.
        std::lock_guard lock(_mutex);
        unsafe_finish();
        throw;
    }

    std::lock_guard lock(_mutex);
    // Checked under the same lock that arms the timers, so a stop() during the pass cannot be
    // followed by a new wait that it failed to cancel.
    if (!more || _stopping) {
        unsafe_finish();
        return;
    }
    if (_idle_period)
        arm_idle_timer();
    _io->poll_timer.expires_after(to_milliseconds(_period));
    ++_outstanding;
    _io->poll_timer.async_wait(
        boost::asio::bind_executor(_io->strand, [this](const boost::system::error_code& ec) {
            // The count drops only after read() has returned or thrown, by which time a next wait
            // is already counted. Notifying under the lock keeps a waiting destructor from
            // removing the condition variable during the call.
            struct drain_t {
                m3u8_reader_t* self;
                ~drain_t() {
                    std::lock_guard lock(self->_mutex);
                    --self->_outstanding;
                    self->_done_changed.notify_all();
                }
            } drain{this};
            read(static_cast<bool>(ec));
        }));
}

// Called with _mutex held. A pass that continues moves the deadline, so stop() runs only when the
// idle period goes by without another such pass.
void m3u8_reader_t::arm_idle_timer() {
    // Moving the deadline cancels the previous wait, whose completion does nothing.
    _io->idle_timer.expires_after(to_milliseconds(*_idle_period));
    ++_outstanding;
    _io->idle_timer.async_wait(
        boost::asio::bind_executor(_io->strand, [this](const boost::system::error_code& ec) {
            // stop() takes _mutex itself, so it runs before this handler locks it.
            if (!ec)
                stop();
            std::lock_guard lock(_mutex);
            --_outstanding;
            _done_changed.notify_all();
        }));
}

// Needs _mutex held by the caller. Cancelling the idle wait makes its handler come soon, so that
// wait() is not kept until the idle deadline.
void m3u8_reader_t::unsafe_finish() {
    _io->idle_timer.cancel();
    _done = true;
    _done_changed.notify_all();
}

bool m3u8_reader_t::read_some() {
    const std::size_t old_size = _playlist.size();
    std::size_t running = old_size;
    bool reset = false;
    bool ended = false;
    // Taken before the pass: on a first read the playlist's present content is kept, on a reread
    // it is cleared.
    const bool rereading = _state.header_read;
    const auto base_dir = _playlist_path.parent_path();
    // Locked only for a reread, from the clearing to the end of the pass. It is recursive, so
    // playlist calls on this thread may lock it again.
    std::unique_lock<std::recursive_mutex> playlist_lock(_playlist.mutex(), std::defer_lock);

    m3u8_callbacks_t callbacks;
    callbacks.on_header = [&](const m3u8_header_info_t&) {
        TRACE2("header");
        if (!rereading)
            return;
        // Others never see the playlist emptied and half refilled.
        playlist_lock.lock();
        _playlist.clear();
        running = 0;
        reset = true;
        // With the playlist emptied, no segment counts as listed any more and times start again
        // from zero.
        _listed = time_point_t();
        _file_time = time_point_t();
    };
    callbacks.on_segment = [&](const m3u8_segment_info_t& segment) {
        TRACE2(boost::format("segment duration: %s") % segment.duration);
        if (!(segment.duration >= 0 && segment.duration <= schemas::longest_segment_seconds))
            throw m3u8_parse_error_t(
                (boost::format("%s: duration %s out of range") % _playlist_path.string() % segment.duration)
                    .str());
        const auto ticks = time_point_t::from_seconds(segment.duration);
        const auto start = _file_time;
        try {
            // Advanced before the test, so skipped segments count in time as well. With _listed at
            // 8 s and segments of 4 s, those starting at 0 and 4 are skipped and the one starting
            // at 8 is added.
            _file_time += ticks;
            if (start < _listed)
                return;
            _playlist.add_segment(segment.path, ticks, state_on_disk(base_dir, segment), segment.byte_range);
        } catch (const std::overflow_error&) {
            // The list's end, from its offset on, would not fit the tick count.
            throw m3u8_parse_error_t(_playlist_path.string() + ": the list is too long in time");
        }
        ++running;
    };
    callbacks.on_end = [&] {
        _playlist.set_complete();
        std::ostringstream duration;
        duration << _playlist.duration();
        TRACE2(boost::format("end, duration: %s") % duration.str());
        ended = true;
    };

    bool failed = false;
    try {
        _state = read_m3u8(_playlist_path, callbacks, _state);
    } catch (const m3u8_parse_error_t& e) {
        // Read again, the same line would fail again: the reading ends with what came before it.
        log_message((boost::format("m3u8 reading ends: %s") % printable(e.what())).str());
        failed = true;
    }
    // Released before notifying, so the callback does not run under the playlist's lock.
    if (playlist_lock.owns_lock())
        playlist_lock.unlock();
    notify_playlist_update(reset, old_size, running, ended);
    return !ended && !failed;
}

void m3u8_reader_t::notify_playlist_update(bool reset, std::size_t old_size, std::size_t new_size, bool end) {
    bool first = false;
    {
        std::lock_guard lock(_mutex);
        first = !_initial_read_done;
    }
    // The first pass that gets here notifies even if it found nothing, which ends the wait for the
    // initial read. A reset notifies even when the size is unchanged.
    if (!(reset || end || old_size < new_size || first))
        return;
    TRACE2(boost::format("%s: notifying playlist update %s->%s end: %s") % _playlist_path.string() %
           old_size % new_size % end);
    if (first) {
        std::lock_guard lock(_mutex);
        _initial_read_done = true;
        _initial_read_changed.notify_all();
    }
    if (!_callback)
        return;
    // A std::exception from the callback is logged and reading goes on; anything else reaches
    // read(), which finishes the reader.
    try {
        _callback(old_size, new_size);
    } catch (const std::exception& e) {
        log_message((boost::format("ignoring m3u8 read callback exception: %s") % e.what()).str());
    }
}

} // namespace korvane
