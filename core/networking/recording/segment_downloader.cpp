/*
 * Downloads the segments of a recording's streams around a centre time, on a fixed number of
 * parallel lanes. Setters and playlist updates change the shared state under _mutex and wake lanes
 * that have no work. A lane asks segment_search_t for a segment, fetches it through its own api
 * and hands the bytes to the write runner, which puts them into the stream's store. It then
 * searches again, until nothing is found or stop() has cleared _started. Methods with the unsafe_
 * prefix expect the caller to hold _mutex, and nothing is fetched before the first centre time
 * arrives.
 */
#include "networking/recording/segment_downloader.hpp"

#include "networking/recording/detail/segment_search.hpp"
#include "networking/recording/segment_data_store.hpp"
#include "networking/transport/api_error.hpp"
#include "utils/log.hpp"
#include "utils/memory_reuse.hpp"
#include "utils/trace.hpp"
#include "utils/url.hpp"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace korvane {

namespace {

// Measured from the last accepted centre, so small steps add up: after 10.0, a move to 10.4 is
// ignored and a following one to 10.6 is taken.
constexpr float center_threshold_seconds = 0.5f;

emwa<float> initial_relative_speed() {
    return emwa<float>{10.0f, 5.0f, 5.0f, 0.0f};
}

template <typename T> std::string text_of(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

segment_downloader_t::segment_downloader_t(api_t::config_t server, schemas::uuid_t recording_id,
                                           std::vector<segment_data_store_t*> data_stores,
                                           std::size_t concurrency, callback_t callback)
    : segment_downloader_t(text_of(server), std::move(recording_id), std::move(data_stores), concurrency,
                           std::move(callback), [server](boost::asio::io_context& io_context) {
                               return std::make_unique<api_t>(server, &io_context, "/api/v2/");
                           }) {}

segment_downloader_t::segment_downloader_t(std::string server, schemas::uuid_t recording_id,
                                           std::vector<segment_data_store_t*> data_stores,
                                           std::size_t concurrency, callback_t callback,
                                           api_factory_t make_api)
    : _recording_id(std::move(recording_id)), _data_stores(std::move(data_stores)), _download_runner(2, true),
      _write_runner(2, true), _callback(std::move(callback)) {
    TRACE2(boost::format("server %s recording %s concurrency %s") % server % _recording_id % concurrency);
    for (auto* store : _data_stores)
        TRACE2(boost::format("data store: %s") % store->name());
    // Sized once, before the first handler exists: handlers keep a lane number and methods keep
    // references into this vector, so it must not grow later.
    _fibers.resize(concurrency);
    for (auto& fiber : _fibers) {
        fiber.api = make_api(_download_runner.io_context());
        fiber.retry_timer = std::make_unique<deadline_timer_t>(_download_runner.io_context().get_executor());
    }
    _relative_speeds.assign(_data_stores.size(), initial_relative_speed());
    for (std::size_t i = 0; i < _data_stores.size(); ++i)
        _active_stream_indices.push_back(i);
    // Comes last because it walks the lanes and their apis; with no centre set yet, each lane
    // returns without a download.
    start();
}

segment_downloader_t::~segment_downloader_t() {
    try {
        TRACE2("destructing");
        // Handlers capture this, so the runners are stopped before members go. An exception
        // leaving a destructor would end the program, hence the catch.
        stop();
    } catch (...) {
    }
}

segment_search_t segment_downloader_t::unsafe_search() const {
    return segment_search_t({_data_stores, _active_stream_indices, _strategy, _radius,
                             [this](std::size_t stream, std::size_t index) {
                                 // A segment counts as taken while a lane holds it or its write is
                                 // pending. Without the second test, a segment whose bytes are
                                 // still on their way to the store could be fetched twice.
                                 for (const auto& fiber : _fibers)
                                     if (fiber.downloading && fiber.downloading->stream_index == stream &&
                                         fiber.downloading->index == index)
                                         return true;
                                 return std::find(_segments_writing.begin(), _segments_writing.end(),
                                                  std::pair(stream, index)) != _segments_writing.end();
                             }});
}

void segment_downloader_t::start() {
    TRACE2("start");
    std::lock_guard lock(_mutex);
    unsafe_start();
}

void segment_downloader_t::unsafe_start() {
    _started = true;
    for (std::size_t lane = 0; lane < _fibers.size(); ++lane) {
        auto& fiber = _fibers[lane];
        // A lane waiting for its retry timer still has downloading set, so a wake-up does not cut
        // its delay short.
        if (!fiber.downloading && !fiber.looking_for_work)
            unsafe_try_find_work(lane);
    }
}

void segment_downloader_t::unsafe_try_find_work(std::size_t lane) {
    if (!_center) {
        TRACE2("waiting for center time to be set");
        return;
    }
    auto& fiber = _fibers[lane];
    // The failed segment is still in fiber.downloading here, so the search passes over it. If a
    // lane failed on 0/12, it may get 0/13 now; dispatching that overwrites the entry and frees
    // 0/12 for a later search.
    auto task = unsafe_search().unsafe_try_find_segment_to_download(lane == 0);
    if (!task && fiber.retrying && fiber.downloading) {
        // Nothing else to do: the failed segment itself is retried, if it is still wanted.
        auto own = std::move(fiber.downloading);
        fiber.downloading.reset();
        task = unsafe_search().unsafe_try_find_segment_to_download(lane == 0);
        if (!task)
            fiber.downloading = std::move(own);
    }
    fiber.retrying = false;
    if (task)
        return unsafe_dispatch_download(lane, std::move(*task));
    TRACE2(boost::format("no work found for api %s") % lane);
    unsafe_stop_work(lane);
}

void segment_downloader_t::unsafe_stop_work(std::size_t lane) {
    TRACE2(boost::format("stopping api %i") % lane);
    // The lane now stays without work until some call reaches unsafe_start; there is no polling.
    _fibers[lane].downloading.reset();
    _fibers[lane].looking_for_work = false;
    unsafe_is_idle();
}

std::string segment_downloader_t::remote_path(const download_task_t& task) const {
    return "/segments/" + static_cast<std::string>(_recording_id) + "/" +
           percent_encode(task.path.value_or(""), "/");
}

void segment_downloader_t::unsafe_dispatch_download(std::size_t lane, download_task_t task) {
    auto& fiber = _fibers[lane];
    auto path = remote_path(task);
    TRACE2(boost::format("dispatching download of %s on api %i(%x)") % path % lane %
           reinterpret_cast<std::uintptr_t>(fiber.api.get()));
    fiber.looking_for_work = false;
    // The lane keeps its own copy, which the search, the pruning and the idle check read; the
    // handler below owns another, so it can report the task whatever the lane holds by then.
    fiber.downloading = task;
    fiber.dispatch_time = clock_t::now();
    fiber.api->async_download_file(
        [this, lane, task = std::move(task)](api_adaptor_t::binary_outcome_t outcome) {
            handle_download_outcome(lane, task, std::move(outcome));
        },
        path);
}

void segment_downloader_t::handle_download_outcome(std::size_t lane, const download_task_t& task,
                                                   api_adaptor_t::binary_outcome_t outcome) {
    auto* error = std::get_if<api_error_t>(&outcome);
    // Called before _mutex is taken, so the callback may use methods that lock it. The lane still
    // counts as downloading, so wait_until_idle does not see it as idle until the callback has
    // returned.
    if (_callback)
        _callback(task, error ? event_t::failed : event_t::succeeded);
    std::unique_lock lock(_mutex);
    if (error) {
        unsafe_handle_download_failure(lane, task, *error);
    } else {
        // Gives the lock back early to queue the write without it, so it is taken again for the
        // counters read below.
        unsafe_handle_download_success(lock, lane, task, std::move(std::get<1>(outcome)));
        if (!lock.owns_lock())
            lock.lock();
    }
    const auto& fiber = _fibers[lane];
    // No attempts give 0 instead of a division by zero; 3 successes and 1 failure give 75.
    auto percent = [](std::size_t s, std::size_t f) {
        return s + f == 0 ? 0.0f : 100.0f * static_cast<float>(s) / static_cast<float>(s + f);
    };
    TRACE2(boost::format("success rate global: %s/%s/%.1f%% fiber(%s): %s/%s/%.1f%%") %
           _num_successes.load() % _num_failures.load() %
           percent(_num_successes.load(), _num_failures.load()) % lane % fiber.num_successes %
           fiber.num_failures % percent(fiber.num_successes, fiber.num_failures));
}

void segment_downloader_t::unsafe_handle_download_success(std::unique_lock<std::mutex>& lock,
                                                          std::size_t lane, const download_task_t& task,
                                                          std::vector<char>&& bytes) {
    auto& fiber = _fibers[lane];
    fiber.backoff.reset();
    // Taken until its write finishes, before the lane's next search can see it.
    ++_num_files_writing;
    _segments_writing.emplace_back(task.stream_index, task.index);
    // Only posts the search, which needs _mutex and so runs after the bookkeeping below. The lane
    // can fetch its next segment while this one is still being written.
    unsafe_resume_work_with_api(lane);
    ++_num_successes;
    ++fiber.num_successes;
    // Floored at 1 ms: a reply faster than the clock's step is no infinite speed.
    float needed =
        std::max(std::chrono::duration<float>(clock_t::now() - fiber.dispatch_time).count(), 0.001f);
    // Speed is media time per download time: a 6 s segment that took 0.5 s gives 12, and a value
    // below 1 means slower than real time.
    float duration = (task.end_time - task.start_time).seconds();
    float speed = duration / needed;
    auto& average = _relative_speeds.at(task.stream_index);
    average.consume(speed, 1.f, 1.f);
    // Read before the buffer is moved away below, after which its size could no longer be relied
    // on.
    auto size = bytes.size();
    _bandwidth.add(size);
    float mean = average.value();
    float bandwidth = static_cast<float>(_bandwidth.current());
    // Must come before the catch below can run: finish_write locks _mutex itself, and a std::mutex
    // locked twice by one thread deadlocks.
    lock.unlock();

    // The store takes the body's own buffer: no copy. Freed, it goes to the next body.
    segment_data_store_t::data_t data = buffer_pool_t::shared().share(std::move(bytes));
    TRACE2(boost::format("successfully downloaded %s %s (stream %i) after %.2fs on api %i size: %i "
                         "speed: %f(%f) bandwidth: %fMB/s") %
           remote_path(task) % task % task.stream_index % needed % lane % size % speed % mean %
           (bandwidth * 1e-6f));
    try {
        boost::asio::post(_write_runner.io_context(), [this, task, data = std::move(data)]() mutable {
            save_file(task, std::move(data));
        });
    } catch (const std::exception& e) {
        log_message(boost::format("segment downloader: posting the write of %s failed, which "
                                  "should not happen: %s") %
                    task % e.what());
        // No handler will run for this write, so it is closed here; otherwise _num_files_writing
        // would stay above zero and wait_until_idle would run into its limit.
        finish_write(task);
    }
}

void segment_downloader_t::save_file(const download_task_t& task, segment_data_store_t::data_t bytes) {
    try {
        // Runs without _mutex, so a slow store does not hold up the lanes or the setters.
        _data_stores.at(task.stream_index)->write(task.index, std::move(bytes));
    } catch (const std::exception& e) {
        log_message(boost::format("segment downloader: writing %s into its store failed, which "
                                  "should not happen: %s") %
                    task % e.what());
    }
    // Reached after a failed write too. The segment then no longer counts as taken, and the lanes
    // are free to fetch it again if the search offers it.
    finish_write(task);
}

void segment_downloader_t::finish_write(const download_task_t& task) {
    std::lock_guard lock(_mutex);
    --_num_files_writing;
    const auto taken = std::find(_segments_writing.begin(), _segments_writing.end(),
                                 std::pair(task.stream_index, task.index));
    if (taken != _segments_writing.end())
        _segments_writing.erase(taken);
    unsafe_is_idle();
}

void segment_downloader_t::unsafe_handle_download_failure(std::size_t lane, const download_task_t& task,
                                                          const api_error_t& error) {
    auto& fiber = _fibers[lane];
    ++fiber.num_failures;
    ++_num_failures;
    // A failure counts as speed 0 and pulls the stream's average down.
    _relative_speeds.at(task.stream_index).consume(0.f, 1.f, 1.f);
    TRACE2(boost::format("failed to download %s (%i/%i) on api %s: %s") % remote_path(task) %
           task.stream_index % task.index % lane % error.what());
    // Server answers that say "try later" are retried on the lane like transport failures.
    if (!is_transient(error)) {
        // A lasting error is settled in the store, and the lane moves on without delay. The store
        // is called with _mutex held, so it must not call back into a locking method of this
        // class.
        _data_stores.at(task.stream_index)->notify_segment_broken(task.index);
        return unsafe_resume_work_with_api(lane);
    }
    if (!_started)
        return unsafe_stop_work(lane);
    // From here until the timer fires, downloading stays set: the segment remains taken and the
    // lane counts as busy for wait_until_idle.
    fiber.retrying = true;
    const auto delay = fiber.backoff.next();
    fiber.retry_timer->execute_after(boost::posix_time::milliseconds(delay.count()), [this, lane] {
        // The timer's handler runs outside the caller's lock. If stop() came first, the resume
        // only clears the lane.
        std::lock_guard lock(_mutex);
        unsafe_resume_work_with_api(lane);
    });
}

void segment_downloader_t::unsafe_resume_work_with_api(std::size_t lane) {
    if (!_started)
        return unsafe_stop_work(lane);
    _fibers[lane].looking_for_work = true;
    boost::asio::post(_download_runner.io_context(), [this, lane] {
        std::lock_guard lock(_mutex);
        // Checked again because stop() may have run between the post and this handler.
        if (!_started)
            return unsafe_stop_work(lane);
        unsafe_try_find_work(lane);
    });
}

void segment_downloader_t::set_center_time(float seconds) {
    // Refused here: thrown in the handler it would end the download thread's run.
    if (!std::isfinite(seconds))
        throw std::invalid_argument("download centre time is not finite: " + std::to_string(seconds));
    // Raised before the post, so a wait_for_center_updates that follows this call cannot miss the
    // update.
    ++_num_pending_center_updates;
    boost::asio::post(_download_runner.io_context(), [this, seconds] { do_set_center_time(seconds); });
}

void segment_downloader_t::do_set_center_time(float t) {
    std::lock_guard lock(_mutex);
    if (!_center || std::fabs(t - *_center) > center_threshold_seconds) {
        TRACE2(boost::format("download center %f") % t);
        _center = t;
        // The stores learn the new region first, because pruning asks their is_in_range and must
        // judge by the new centre, not the old one.
        for (auto* store : _data_stores)
            store->set_region({t, _radius});
        unsafe_prune_running_downloads();
        if (_started)
            unsafe_start();
    }
    // Counted down even when the move was too small to matter, or waiters would hang until their
    // limit.
    if (--_num_pending_center_updates == 0)
        _idle.notify_all();
}

void segment_downloader_t::set_radius(float r) {
    std::lock_guard lock(_mutex);
    if (!(r == _radius)) {
        TRACE2(boost::format("download radius %f") % r);
        _radius = r;
        // Before the first centre the radius is only remembered; do_set_center_time hands it to
        // the stores later. Downloads already running are not pruned by a new radius.
        if (_center) {
            for (auto* store : _data_stores)
                store->set_region({*_center, r});
            if (_started)
                unsafe_start();
        }
    }
}

void segment_downloader_t::set_strategy(strategy_t strategy) {
    std::lock_guard lock(_mutex);
    TRACE2(boost::format("%s") % text_of(strategy));
    // Affects the next searches only; running downloads go on.
    _strategy = strategy;
    if (_started)
        unsafe_start();
}

void segment_downloader_t::set_active_stream_indices(std::vector<std::size_t> indices) {
    std::lock_guard lock(_mutex);
    std::string names;
    for (auto i : indices) {
        if (!names.empty())
            names += ", ";
        names += i < _data_stores.size() ? _data_stores[i]->name() : "?";
    }
    TRACE2(boost::format("downloading streams: %s") % names);
    _active_stream_indices = std::move(indices);
    // Lanes pruned here still hold their task, so unsafe_start passes over them; they look for new
    // work once their outcome has been handled.
    unsafe_prune_running_downloads();
    if (_started)
        unsafe_start();
}

void segment_downloader_t::handle_playlist_update() {
    std::lock_guard lock(_mutex);
    std::string text;
    for (auto* store : _data_stores) {
        if (!text.empty())
            text += ", ";
        const auto& playlist = store->playlist();
        text += (boost::format("%s(%s,%s+%s)") % store->name() % playlist.size() % playlist.offset() %
                 playlist.duration())
                    .str();
    }
    TRACE2(boost::format("playlist update %s") % text);
    // New segments may give work to lanes that had found none and stopped.
    if (_started)
        unsafe_start();
}

void segment_downloader_t::add_data_store(segment_data_store_t& store, bool active) {
    std::lock_guard lock(_mutex);
    TRACE2(boost::format("%s") % store.name());
    // Both vectors grow together, so one index names the same stream in each. Only the pointer is
    // kept: the store must outlive its use by the lanes and the write runner.
    _data_stores.push_back(&store);
    _relative_speeds.push_back(initial_relative_speed());
    if (active)
        _active_stream_indices.push_back(_data_stores.size() - 1);
    if (_started)
        unsafe_start();
}

float segment_downloader_t::bandwidth() const {
    return static_cast<float>(_bandwidth.current());
}

float segment_downloader_t::available_bandwidth() const {
    std::lock_guard lock(_mutex);
    if (_active_stream_indices.empty())
        return 0.0f;
    float sum = 0;
    // A listed stream without a store adds nothing but counts in the mean.
    for (auto i : _active_stream_indices)
        if (i < _relative_speeds.size())
            sum += _relative_speeds[i].value();
    // The result is a mean of media seconds per download second, not bytes. With speeds 8 and 4
    // and a third listed stream that has no store, it is 12 / 3 = 4.
    return sum / static_cast<float>(_active_stream_indices.size());
}

void segment_downloader_t::unsafe_prune_running_downloads() {
    for (auto& fiber : _fibers) {
        if (!fiber.downloading)
            continue;
        const auto& task = *fiber.downloading;
        if (std::find(_active_stream_indices.begin(), _active_stream_indices.end(), task.stream_index) ==
            _active_stream_indices.end()) {
            TRACE2(boost::format("pruning download of %s: unneeded stream index") % task);
            // Only the connection is dropped; the lane's entry is left for the outcome handler to
            // replace or clear.
            fiber.api->disconnect();
        } else if (!_data_stores.at(task.stream_index)->is_in_range(task)) {
            TRACE2(boost::format("pruning download of %s: out of range") % task);
            fiber.api->disconnect();
        }
    }
}

void segment_downloader_t::unsafe_is_idle() {
    std::string lanes;
    bool busy = false;
    for (const auto& fiber : _fibers) {
        if (!lanes.empty())
            lanes += " ";
        if (fiber.downloading) {
            lanes += std::to_string(fiber.downloading->stream_index) + "/" +
                     std::to_string(fiber.downloading->index);
            busy = true;
        } else if (fiber.looking_for_work) {
            lanes += "...";
            busy = true;
        } else {
            lanes += "-";
        }
    }
    TRACE2(boost::format("checking for idle, center updates: %i writing: %i downloading: %s") %
           _num_pending_center_updates.load() % _num_files_writing % lanes);
    // The same conditions as in wait_until_idle; if one changes, so must the other, or a waiter
    // may miss its wake-up.
    if (!busy && _num_files_writing == 0 && _num_pending_center_updates.load() == 0)
        _idle.notify_all();
}

bool segment_downloader_t::wait_for_center_updates(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    // Both waits share _idle, so a wake-up may be meant for the other one and the predicate
    // decides. False means the limit passed with updates still pending.
    return _idle.wait_for(lock, limit, [this] { return _num_pending_center_updates.load() == 0; });
}

bool segment_downloader_t::wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    return _idle.wait_for(lock, limit, [this] {
        if (_num_files_writing != 0 || _num_pending_center_updates.load() != 0)
            return false;
        return std::none_of(_fibers.begin(), _fibers.end(), [](const fiber_state_t& f) {
            return f.downloading.has_value() || f.looking_for_work;
        });
    });
}

void segment_downloader_t::stop() {
    TRACE2("stopping");
    {
        std::lock_guard lock(_mutex);
        // Cleared before the disconnects, so that lanes whose requests end now stop instead of
        // searching again or arming a retry.
        _started = false;
        for (auto& fiber : _fibers) {
            fiber.retry_timer->cancel();
            fiber.api->disconnect();
        }
    }
    // Called with _mutex released, since handlers still running need it to finish. The download
    // runner goes first because its handlers post into the write runner.
    _download_runner.stop(false);
    _write_runner.stop(false);
    TRACE2("stopped");
}

} // namespace korvane
