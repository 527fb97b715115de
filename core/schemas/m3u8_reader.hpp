#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "schemas/byte_range.hpp"
#include "schemas/segment_playlist.hpp"

namespace korvane {

// Where the next pass over a growing m3u8 file resumes.
struct m3u8_read_state_t {
    std::uint64_t read_offset = 0;
    bool in_gap = false;
    bool header_read = false;
    bool ended = false;
};

struct m3u8_header_info_t {
    std::optional<std::int64_t> past_edit_count;
};

struct m3u8_segment_info_t {
    float duration = 0;
    std::optional<std::string> path; // none for a gap
    std::optional<byte_range_t> byte_range;
};

struct m3u8_callbacks_t {
    std::function<void(const m3u8_header_info_t&)> on_header;
    std::function<void(const m3u8_segment_info_t&)> on_segment;
    std::function<void()> on_end;
};

// A line that no entry can be taken from: an "#EXTINF" duration that is not finite or longer
// than schemas::longest_segment_seconds, or an "#EXT-X-BYTERANGE" whose numbers or end do not
// fit 64 unsigned bits; or entries that run the list's end past the tick count.
class m3u8_parse_error_t : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pass over the file from where `state` stopped; only complete lines are used (a final
// "#EXT-X-ENDLIST" may lack its newline), "\r\n" ends a line as "\n" does and blank lines are
// skipped. The callbacks run on the calling thread in file order. Throws m3u8_parse_error_t at a
// duration or byte range out of range; the entries before it were reported.
m3u8_read_state_t read_m3u8(const std::filesystem::path& playlist_path, const m3u8_callbacks_t& callbacks,
                            m3u8_read_state_t state);

// Follows an m3u8 file into a playlist: the first pass runs in the constructor, later passes
// every `period` seconds on a strand of the executor, until the end tag, `stop()` or the idle
// period without a pass. The executor must keep running until the reader is destroyed. A parse
// error is logged and ends the reading; the playlist keeps the entries before it.
// `listed`: how much of the stream's time the playlist already lists from elsewhere; entries
// that start (counted from the file's first entry) before it are skipped, so no segment is
// listed twice.
class m3u8_reader_t {
public:
    using callback_t = std::function<void(std::size_t old_size, std::size_t new_size)>;

    m3u8_reader_t(std::filesystem::path playlist_path, schemas::segment_playlist_t& playlist,
                  boost::asio::any_io_executor executor, callback_t callback, float period,
                  std::optional<float> idle_period, time_point_t listed = time_point_t());
    ~m3u8_reader_t();

    m3u8_reader_t(const m3u8_reader_t&) = delete;
    m3u8_reader_t& operator=(const m3u8_reader_t&) = delete;

    void stop();
    void wait();
    bool waiting_for_initial_read() const;

private:
    struct io_t;

    void read(bool cancelled);
    bool read_some();
    void notify_playlist_update(bool reset, std::size_t old_size, std::size_t new_size, bool end);
    void unsafe_finish();
    void arm_idle_timer();

    m3u8_read_state_t _state;
    mutable std::mutex _mutex;
    std::condition_variable _done_changed;
    std::condition_variable _initial_read_changed;
    bool _done = false;
    schemas::segment_playlist_t& _playlist;
    bool _initial_read_done = false;
    callback_t _callback;
    float _period;
    std::optional<float> _idle_period;
    std::filesystem::path _playlist_path;
    time_point_t _listed;
    time_point_t _file_time; // the entries read so far
    bool _stopping = false;
    // Timer completions still to run; the destructor waits for them to drain.
    std::size_t _outstanding = 0;
    std::unique_ptr<io_t> _io; // strand and both timers
};

} // namespace korvane
