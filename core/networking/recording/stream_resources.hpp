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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/recording_data_source.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

class hls_M3U8_t;
class m3u8_reader_t;
class playlist_fetcher_t;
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
    // playlist change, without any lock of these resources held. A source given here connects
    // once the first local read was handled.
    stream_resources_t(std::optional<std::filesystem::path> dir, stream_t stream,
                       boost::asio::io_context* context, callback_t callback,
                       std::optional<source_t> source = std::nullopt);
    ~stream_resources_t();
    stream_resources_t(const stream_resources_t&) = delete;
    stream_resources_t& operator=(const stream_resources_t&) = delete;

    // Fetches the playlist from the server on `context` (after the first local read, if that is
    // still to come), mirrored as "<name>.m3u8" with a directory. The fetcher it replaces is
    // returned: destroy it without holding a lock that the owner's callback takes.
    [[nodiscard]] std::unique_ptr<playlist_fetcher_t> connect(source_t source,
                                                              boost::asio::io_context* context);
    // Ends the server connection; the same rule for the returned fetcher.
    [[nodiscard]] std::unique_ptr<playlist_fetcher_t> take_fetcher();
    // Stops fetching and following the local file; playlist and store stay.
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
    std::unique_ptr<playlist_fetcher_t> unsafe_connect(const source_t& source);
    void handle_server_update(std::uint64_t generation, std::size_t old_size, std::size_t added,
                              bool complete);
    // The caller holds _mutex. Queues the playlist's entries not yet in the mirror.
    void write_playlist_entries(bool end);
    // A pass of the first local read counts towards the end of the wait for the playlist.
    void start_pass(std::size_t first, std::size_t last, bool first_read);
    void wait_for_passes();
    void handle_playlist_read(std::size_t first, std::size_t last, bool first_read);
    // The caller holds _mutex. Sets the states of entries [first, last) from the disk; the first
    // pass connects a pending source and returns the fetcher it replaced.
    std::unique_ptr<playlist_fetcher_t> unsafe_read_local_states(std::size_t first, std::size_t last);
    // The caller holds _mutex.
    void scan_files();
    // The caller holds _mutex. The entry's file and its status; nothing for a name that is no
    // file name or a status the disk cannot give, logged once for each entry.
    std::optional<std::pair<std::filesystem::path, std::filesystem::file_status>>
    unsafe_entry_status(std::size_t index, const schemas::segment_info_t& segment);

    std::optional<std::filesystem::path> _dir;
    stream_t _stream;
    callback_t _callback;
    std::unique_ptr<schemas::segment_playlist_t> _playlist;
    std::unique_ptr<segment_data_store_t> _store;
    std::unique_ptr<m3u8_reader_t> _reader;
    std::shared_ptr<hls_M3U8_t> _mirror;
    std::size_t _mirrored = 0; // playlist entries queued into the mirror
    std::unique_ptr<playlist_fetcher_t> _fetcher;
    std::uint64_t _generation = 0; // of the current fetcher; older ones' updates are not mirrored
    // A segment on no disk is broken until a server connection could still fetch it.
    std::atomic<bool> _connected{false};
    bool _closing = false;
    std::set<std::size_t> _reported_entries;
    std::atomic<bool> _waiting_for_playlist{true};
    // Passes of the first local read still to end: one over what "playlist.json" lists, one for
    // the reader's first report. Counted down under _mutex, so that exactly one pass sees the end.
    std::size_t _first_passes = 0;
    std::atomic<bool> _reader_reported{false};
    std::optional<source_t> _pending_source;
    boost::asio::io_context* _fetch_context = nullptr;
    boost::asio::io_context* _context;
    // One strand for every mirror: an old mirror's last write lands before a new one's first.
    boost::asio::strand<boost::asio::io_context::executor_type> _strand;
    mutable std::mutex _mutex;

    // Background passes still queued or running; the destructor waits for them.
    std::mutex _passes_mutex;
    std::condition_variable _passes_done;
    std::size_t _passes = 0;
};

} // namespace korvane
