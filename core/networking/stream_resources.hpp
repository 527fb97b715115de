#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "networking/memory_segment_store.hpp"
#include "networking/recording_data_source.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

class m3u8_reader_t;
class segment_data_store_t;
namespace schemas {
class segment_playlist_t;
}

// One stream of a recording: its playlist (from the directory's "playlist.json" and its local
// m3u8 file, followed while it grows), its store (on disk with a directory, else in memory) and
// its providers.
class recording_data_source_t::stream_resources_t {
public:
    struct stream_t {
        enum kind_t : std::int32_t { video = 0, audio = 1, data = 2 };

        std::string name;
        time_point_t offset;
        std::int32_t is_text = 0; // non-zero: tracking data or colour calibration
        kind_t kind = video;

        // Local playlist name suffixes, in the order tried.
        std::vector<std::string> playlist_suffixes() const;
    };
    using callback_t = std::function<void()>;
    using buffer_fill_state_t = memory_segment_store_t::buffer_fill_state_t;

    // With a directory the stream's name must be usable as a file name (std::invalid_argument).
    // The local reader polls on `context`, which must run until the resources are destroyed;
    // its reports are handled on the process-wide task queue. `callback` hears of every
    // playlist change, without any lock of these resources held.
    stream_resources_t(std::optional<std::filesystem::path> dir, stream_t stream,
                       boost::asio::io_context* context, callback_t callback);
    ~stream_resources_t();
    stream_resources_t(const stream_resources_t&) = delete;
    stream_resources_t& operator=(const stream_resources_t&) = delete;

    // Stops following the local file; playlist and store stay.
    void stop();
    // For good: the reader goes (its context must still run) and no background pass is left.
    // The destructor closes too.
    void close();

    // Valid while these resources live; sees later changes.
    segment_provider_t segment_provider();
    // Only a memory store has one.
    std::optional<buffer_fill_state_t> get_buffer_fill_state() const;

    const stream_t& stream() const { return _stream; }
    schemas::segment_playlist_t& playlist() const { return *_playlist; }
    segment_data_store_t& store() const { return *_store; }
    // True until the stream reported its first playlist.
    bool waiting_for_playlist() const { return _waiting_for_playlist.load(); }

private:
    void start_pass(std::size_t first, std::size_t last);
    void wait_for_passes();
    void handle_playlist_read(std::size_t first, std::size_t last);
    // The caller holds _mutex.
    void scan_files();

    std::optional<std::filesystem::path> _dir;
    stream_t _stream;
    callback_t _callback;
    std::unique_ptr<schemas::segment_playlist_t> _playlist;
    std::unique_ptr<segment_data_store_t> _store;
    std::unique_ptr<m3u8_reader_t> _reader;
    // A segment on no disk is broken until a server connection could still fetch it.
    std::atomic<bool> _connected{false};
    bool _closing = false;
    std::atomic<bool> _waiting_for_playlist{true};
    boost::asio::io_context* _context;
    mutable std::mutex _mutex;

    // Background passes still queued or running; the destructor waits for them.
    std::mutex _passes_mutex;
    std::condition_variable _passes_done;
    std::size_t _passes = 0;
};

} // namespace korvane
