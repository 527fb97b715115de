/*
 * Keeps a stream's playlist in step with the files on disk and with the server's list, and tells
 * the owner when it changes. The constructor and the local reader queue passes over ranges of
 * entries; a pass sets their states from the disk and may open a waiting server connection. Once
 * connected, the reader is gone and the fetcher's updates are copied to a mirror file through one
 * strand. _mutex guards reader, fetcher, mirror and pending source, while _passes_mutex guards
 * just the count of passes, which close() waits for. Fetchers are destroyed outside _mutex, since
 * their update handler takes it.
 */
#include "networking/recording/stream_resources.hpp"

#include "networking/recording/load_playlist_for_stream.hpp"
#include "networking/recording/playlist_fetcher.hpp"
#include "networking/recording/playlist_merge.hpp"
#include "networking/recording/segment_disk_writer.hpp"
#include "schemas/hls_M3U8.hpp"
#include "schemas/m3u8_reader.hpp"
#include "schemas/segment_playlist.hpp"
#include "utils/global_task_queue.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace korvane {

using stream_resources_t = recording_data_source_t::stream_resources_t;
using schemas::segment_info_t;

// The constructor takes the first candidate it finds, so the order is a preference: a video stream
// "cam" is looked up as "cam_single_file_hls.m3u8" before "cam_hls.m3u8".
std::vector<std::string> stream_resources_t::stream_t::playlist_suffixes() const {
    if (is_text)
        return {"_single_file_txt", ""};
    return {"_single_file_hls", "_hls", ""};
}

stream_resources_t::stream_resources_t(std::optional<std::filesystem::path> dir, stream_t stream,
                                       boost::asio::io_context* context, callback_t callback,
                                       std::optional<source_t> source)
    : _dir(std::move(dir)), _stream(std::move(stream)), _callback(std::move(callback)),
      _pending_source(std::move(source)), _context(context), _strand(boost::asio::make_strand(*context)) {
    // The name becomes part of paths inside the directory, so it is checked before a playlist or
    // store is made from it. Without a directory it names no file and goes unchecked.
    if (_dir && !is_valid_stream_file_name(_stream.name))
        throw std::invalid_argument("stream name unusable as a file name: '" + _stream.name + "'");
    const bool text = _stream.is_text == 1;
    if (_dir) {
        _playlist = load_playlist_for_stream(*_dir, _stream.name, _stream.offset);
        _store = std::make_unique<segment_disk_writer_t>(*_playlist, _stream.name, *_dir, text);
    } else {
        _playlist = std::make_unique<schemas::segment_playlist_t>(_stream.offset);
        _store = std::make_unique<memory_segment_store_t>(*_playlist, _stream.name, text);
    }
    TRACE2(boost::format("constructing for stream %s offset %s") % _stream.name % to_text(_stream.offset));

    std::optional<std::filesystem::path> local_playlist;
    if (_dir) {
        for (const auto& suffix : _stream.playlist_suffixes()) {
            const auto candidate = *_dir / (_stream.name + suffix + ".m3u8");
            std::error_code error;
            const auto type = std::filesystem::status(candidate, error).type();
            // The type is looked at before the error code, because a file that does not exist can
            // set the code as well and must only lead to the next candidate.
            if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) {
                TRACE2(boost::format("no m3u8 at %s") % candidate.string());
                continue;
            }
            if (error)
                throw std::filesystem::filesystem_error("cannot look at the m3u8 playlist", candidate, error);
            local_playlist = candidate;
            break;
        }
    }

    // Passes started here wait for the lock until the reader is in place.
    std::unique_lock lock(_mutex);
    const auto listed = _playlist->size();
    // Set before a pass is queued, since each of these passes counts it down. 120 listed entries
    // plus an m3u8 file give 2; with neither, no pass would ever end the wait, so the flag is
    // cleared directly further down.
    if (_dir)
        _first_passes = (listed > 0 ? 1 : 0) + (local_playlist ? 1 : 0);
    if (listed > 0)
        start_pass(0, listed, true);
    if (!_dir)
        return;
    if (!local_playlist) {
        // The pass over what "playlist.json" lists, if any, ends the wait.
        TRACE2(boost::format("no playlist found for stream %s, marking as not waiting") % _stream.name);
        if (listed == 0)
            _waiting_for_playlist = false;
        return;
    }
    TRACE2(boost::format("loading m3u8 from %s") % local_playlist->string());
    try {
        // What "playlist.json" lists comes first; the file's own entries for that time are skipped.
        // The reader's first report, made here or at a later poll, is the first read's last pass.
        _reader = std::make_unique<m3u8_reader_t>(
            *local_playlist, *_playlist, _context->get_executor(),
            [this](std::size_t old_size, std::size_t new_size) {
                // exchange returns the old value, so only the first report counts as part of the
                // first read. The handler touches atomics and _passes_mutex but not _mutex, which
                // is why the reader may report from its own constructor while the lock is held
                // here.
                start_pass(old_size, new_size, !_reader_reported.exchange(true));
            },
            0.5f, _stream.is_text ? 10.0f : 60.0f, _playlist->duration());
    } catch (...) {
        // No destructor runs after a throwing constructor, yet a pass queued above still uses this
        // object. It needs _mutex to finish, so the lock is released before waiting; _closing
        // makes it skip its work and the callback.
        _closing = true;
        lock.unlock();
        wait_for_passes();
        throw;
    }
}

// Must be called without _mutex: a pass takes that lock before it can end.
void stream_resources_t::wait_for_passes() {
    std::unique_lock lock(_passes_mutex);
    _passes_done.wait(lock, [this] { return _passes == 0; });
}

stream_resources_t::~stream_resources_t() {
    close();
}

// May be called twice; the second call finds nothing left to destroy. It must not be called from
// inside the owner's callback when a pass made that call: the pass is still counted then, and the
// wait would not end.
void stream_resources_t::close() {
    std::unique_ptr<playlist_fetcher_t> fetcher;
    {
        std::lock_guard lock(_mutex);
        // From here on connect() returns nothing, and passes still queued neither read the disk
        // nor call the owner. Dropping the pending source keeps a pass from opening a connection.
        _closing = true;
        fetcher = std::move(_fetcher);
        _pending_source.reset();
    }
    // Its update handler takes _mutex.
    fetcher.reset();
    // The reader waits for its own pass; after it no new background pass can start.
    std::unique_ptr<m3u8_reader_t> reader;
    {
        std::lock_guard lock(_mutex);
        reader = std::move(_reader);
    }
    reader.reset();
    wait_for_passes();
}

void stream_resources_t::stop() {
    std::lock_guard lock(_mutex);
    if (_fetcher)
        _fetcher->stop();
    if (_reader)
        _reader->stop();
}

std::unique_ptr<playlist_fetcher_t> stream_resources_t::connect(source_t source,
                                                                boost::asio::io_context* context) {
    std::lock_guard lock(_mutex);
    // Stored even when the connection has to wait, because the pass that opens it later takes the
    // context from here.
    _fetch_context = context;
    if (_closing)
        return nullptr;
    // Asked before unsafe_connect, which drops the reader when it connects. If deferred, that call
    // has just stored the source as pending, and it must stay for the first pass.
    const bool deferred = _reader && _reader->waiting_for_initial_read();
    auto replaced = unsafe_connect(source);
    // Made now: the first local read must not connect again, with an older source.
    if (!deferred)
        _pending_source.reset();
    return replaced;
}

std::unique_ptr<playlist_fetcher_t> stream_resources_t::take_fetcher() {
    std::lock_guard lock(_mutex);
    _connected = false;
    // An update of the old fetcher may already be waiting for _mutex. The new number keeps it out
    // of the mirror, though it still reaches the owner's callback.
    ++_generation;
    return std::move(_fetcher);
}

// The caller holds _mutex and must destroy the returned fetcher after releasing it. A source that
// arrives before the first local read replaces the one already pending, so the latest wins.
std::unique_ptr<playlist_fetcher_t> stream_resources_t::unsafe_connect(const source_t& source) {
    if (_reader && _reader->waiting_for_initial_read()) {
        _pending_source = source;
        return nullptr;
    }
    // The reader goes before the fetcher is made, so that only one of them extends the playlist.
    _reader.reset();
    if (_dir) {
        // The previous mirror publishes its last version once its queued writes are done.
        _mirror.reset();
        _mirror = std::make_shared<hls_M3U8_t>(*_dir / (_stream.name + ".m3u8"), "mp4", 10.0, false, 0);
        // A new mirror starts empty and gets the whole playlist: with 40 entries already known,
        // the next call queues all 40, and later updates add only what follows.
        _mirrored = 0;
        write_playlist_entries(false);
    }
    playlist_fetcher_t::source_t fetch_source{source.recording_id, _stream.name, source.is_live,
                                              source.tag_ids, std::nullopt};
    if (_stream.kind == stream_t::video)
        fetch_source.av_format = "mp4";
    if (_stream.kind == stream_t::audio)
        fetch_source.av_format = "ts";
    TRACE2(boost::format("%s: making playlist fetcher av format %s") % _stream.name %
           fetch_source.av_format.value_or("-"));
    // Moved out rather than overwritten: destroying it here, under _mutex, could block on its own
    // update handler.
    auto old = std::move(_fetcher);
    const auto generation = ++_generation;
    _fetcher = std::make_unique<playlist_fetcher_t>(source.server, std::move(fetch_source), *_playlist,
                                                    _fetch_context, _stream.is_text ? 10.0f : 60.0f);
    // Set before the first update, so that segments missing on disk stop counting as broken as
    // soon as they can be fetched.
    _connected = true;
    _fetcher->start([this, generation](std::size_t old_size, std::size_t added, bool complete) {
        handle_server_update(generation, old_size, added, complete);
    });
    return old;
}

void stream_resources_t::handle_server_update(std::uint64_t generation, std::size_t old_size,
                                              std::size_t added, bool complete) {
    TRACE2(boost::format("%s: update: %i+%i") % _stream.name % old_size % added);
    callback_t callback;
    {
        std::lock_guard lock(_mutex);
        // A replaced fetcher must not write to the new fetcher's mirror, nor end it with its own
        // "complete".
        if (generation == _generation)
            write_playlist_entries(complete);
        _waiting_for_playlist = false;
        callback = _callback;
    }
    if (callback)
        callback();
}

// Entries are copied under the lock and written later on the strand, so slow file work does not
// hold _mutex. With _mirrored at 40 and 43 entries listed, 40, 41 and 42 are queued.
void stream_resources_t::write_playlist_entries(bool end) {
    if (!_mirror)
        return;
    const auto count = _playlist->size();
    std::vector<schemas::segment_info_t> copies;
    for (std::size_t i = _mirrored; i < count; ++i)
        copies.push_back(_playlist->get_segment(i));
    _mirrored = count;
    // The task shares ownership of the mirror, which therefore outlives a reset of _mirror until
    // its last queued write has run.
    boost::asio::post(_strand, [mirror = _mirror, copies = std::move(copies)] {
        for (const auto& copy : copies) {
            // A path the server got wrong would leave the folder or break the file: a gap.
            std::optional<std::filesystem::path> path;
            if (copy.path && is_valid_segment_path(*copy.path))
                path = *copy.path;
            // The duration is added for a gap too, so the segments after it keep their place in
            // time.
            mirror->add((copy.end_time - copy.start_time).seconds(), path, copy.byte_range, true);
        }
        mirror->post_file();
    });
    if (end)
        _mirror.reset();
}

// Counted before it is posted; otherwise a waiter could see zero while the task is still queued.
void stream_resources_t::start_pass(std::size_t first, std::size_t last, bool first_read) {
    {
        std::lock_guard lock(_passes_mutex);
        ++_passes;
    }
    boost::asio::post(global_task_queue(), [this, first, last, first_read] {
        // An exception from the owner's callback ends here too. If it got out, the count below
        // would not go down and close() would wait forever.
        try {
            handle_playlist_read(first, last, first_read);
        } catch (const std::exception& e) {
            TRACE2(boost::format("playlist update of %s failed: %s") % _stream.name % e.what());
        }
        // Notified under the lock: the destructor cannot go on before this task leaves it.
        std::lock_guard lock(_passes_mutex);
        --_passes;
        _passes_done.notify_all();
    });
}

void stream_resources_t::handle_playlist_read(std::size_t first, std::size_t last, bool first_read) {
    // Declared outside the locked block, so the old fetcher is destroyed only after _mutex is
    // released.
    std::unique_ptr<playlist_fetcher_t> replaced;
    callback_t callback;
    {
        std::lock_guard lock(_mutex);
        bool changed = false;
        if (!_closing) {
            try {
                replaced = unsafe_read_local_states(first, last);
                changed = true;
            } catch (const std::exception& e) {
                // The states set so far stay.
                TRACE2(boost::format("playlist read of %s failed: %s") % _stream.name % e.what());
            }
        }
        // The first read's passes run in either order, or side by side on two threads: the one
        // that ends last, failed or not, ends the wait and tells the owner.
        if (first_read && --_first_passes == 0) {
            _waiting_for_playlist = false;
            changed = true;
        }
        if (changed && !_closing)
            callback = _callback;
    }
    if (callback)
        callback();
}

std::unique_ptr<playlist_fetcher_t> stream_resources_t::unsafe_read_local_states(std::size_t first,
                                                                                 std::size_t last) {
    if (!_dir)
        return nullptr;
    // A pass from entry 0 checks sizes over the whole playlist and then connects; later passes
    // only check that the new files exist.
    if (first == 0) {
        TRACE2(boost::format("%s: initial playlist size %i duration %f") % _stream.name % _playlist->size() %
               _playlist->duration().seconds());
        scan_files();
        if (!_pending_source)
            return nullptr;
        // This pass may run over the "playlist.json" entries while the reader has yet to report.
        // unsafe_connect would then defer once more, so the reader is dropped first.
        _reader.reset();
        const auto source = *_pending_source;
        return unsafe_connect(source);
    }
    if (first < last && !_pending_source) {
        for (std::size_t i = first; i < last && i < _playlist->size() && !_closing; ++i) {
            const auto segment = _playlist->get_segment(i);
            // exists() judges the status already read and does not go to the disk again.
            if (const auto file = unsafe_entry_status(i, segment))
                _playlist->set_state(i, std::filesystem::exists(file->second) ? segment_info_t::available
                                                                              : segment_info_t::not_on_disk);
        }
    }
    return nullptr;
}

// Callers leave an entry's state alone when they get nothing. A missing file does give a result,
// with a not_found status, and so becomes not_on_disk.
std::optional<std::pair<std::filesystem::path, std::filesystem::file_status>>
stream_resources_t::unsafe_entry_status(std::size_t index, const segment_info_t& segment) {
    if (!segment.path)
        return std::nullopt;
    std::string problem;
    std::filesystem::file_status status;
    if (!is_valid_segment_path(*segment.path)) {
        problem = "its name is no file name";
    } else {
        std::error_code error;
        status = std::filesystem::status(*_dir / *segment.path, error);
        // A missing file is an answer; any other error leaves the entry's state as it was.
        if (error && status.type() != std::filesystem::file_type::not_found)
            problem = error.message();
    }
    if (problem.empty())
        return std::pair{*_dir / *segment.path, status};
    // insert reports true only for a new index, so repeated passes do not fill the log.
    if (_reported_entries.insert(index).second)
        log_message(boost::format("stream %s: segment %s %s is not checked on disk: %s") %
                    printable(_stream.name) % index % printable(excerpt(*segment.path, 200)) % problem);
    return std::nullopt;
}

void stream_resources_t::scan_files() {
    const auto started = std::chrono::steady_clock::now();
    const auto count = _playlist->size();
    for (std::size_t i = 0; i < count; ++i) {
        if (_closing)
            return;
        const auto segment = _playlist->get_segment(i);
        const auto file = unsafe_entry_status(i, segment);
        if (!file)
            continue;
        std::error_code error;
        // Anything but a regular file counts as empty. On failure file_size returns the largest
        // uintmax_t, which would pass for a whole file, hence the reset to 0.
        std::uintmax_t size = std::filesystem::is_regular_file(file->second)
                                  ? std::filesystem::file_size(file->first, error)
                                  : 0;
        // Gone since its status was read.
        if (error)
            size = 0;
        // The length is compared first so that the unsigned subtraction cannot wrap. For offset
        // 1000 and length 500, a file of 1500 bytes is whole (1000 <= 1000), one of 1400 is not
        // (1000 > 900), and one of 400 fails the first test. Without a range, one byte is enough.
        const bool whole = segment.byte_range
                               ? segment.byte_range->length <= size &&
                                     segment.byte_range->offset <= size - segment.byte_range->length
                               : size >= 1;
        _playlist->set_state(i, whole ? segment_info_t::available : segment_info_t::not_on_disk);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    TRACE2(boost::format("found %.1f%% of %i files in stream %s in %ss") %
           (_playlist->download_progress() * 100) % count % _stream.name % elapsed.count());
}

segment_provider_t stream_resources_t::segment_provider() {
    segment_provider_t provider(*_playlist, _dir);
    auto* store = _store.get();
    provider.load = [store](std::size_t index) { return store->load(index); };
    // Runs without _mutex, which a scan holds for its whole length; that is why _connected is
    // atomic.
    provider.metadata = [this](std::size_t index) {
        const auto info = _playlist->get_segment(index);
        // Worked out at each call: a segment not on disk is reported broken while disconnected, no
        // longer so after a connection is made, and broken again after take_fetcher().
        const bool unreachable = info.state == segment_info_t::not_on_disk && !_connected.load();
        return segment_provider_t::metadata_t{
            info.index,    info.start_time,
            info.end_time, info.state == segment_info_t::broken || unreachable,
            !info.path,    info.state == segment_info_t::available};
    };
    provider.stream_name = _stream.name;
    return provider;
}

std::optional<stream_resources_t::buffer_fill_state_t> stream_resources_t::get_buffer_fill_state() const {
    if (const auto* memory = dynamic_cast<const memory_segment_store_t*>(_store.get()))
        return memory->get_buffer_fill_state();
    return std::nullopt;
}

} // namespace korvane
