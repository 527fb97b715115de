#pragma once

#include "networking/api/api.hpp"
#include "networking/recording/segment_download_task.hpp"
#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/uuid.hpp"
#include "utils/bandwidth_averager.hpp"
#include "utils/emwa.hpp"
#include "utils/exponential_backoff.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

class segment_data_store_t;
class segment_search_t;

// Fetches the segments of a recording's streams around a centre time into their stores, on a
// fixed number of lanes, each with its own API client. Every operation may be called from any
// thread; set_center_time costs one atomic increment and one post.
class segment_downloader_t {
public:
    using strategy_t = segment_download_strategy_t;
    using download_task_t = segment_download_task_t;
    enum class event_t { succeeded = 0, failed = 1 };
    // Called once per request outcome, first, without the downloader's lock.
    using callback_t = std::function<void(const download_task_t&, event_t)>;

    // Makes the API client of one lane on the download runner's I/O context.
    using api_factory_t = std::function<std::unique_ptr<api_adaptor_t>(boost::asio::io_context& io_context)>;

    // Each lane gets an api_t on a copy of the server configuration. Starts at once.
    segment_downloader_t(api_t::config_t server, schemas::uuid_t recording_id,
                         std::vector<segment_data_store_t*> data_stores, std::size_t concurrency,
                         callback_t callback);
    // With lanes of the factory's making; `server` names them in traces.
    segment_downloader_t(std::string server, schemas::uuid_t recording_id,
                         std::vector<segment_data_store_t*> data_stores, std::size_t concurrency,
                         callback_t callback, api_factory_t make_api);
    ~segment_downloader_t();
    segment_downloader_t(const segment_downloader_t&) = delete;
    segment_downloader_t& operator=(const segment_downloader_t&) = delete;

    void start();
    // Throws std::invalid_argument for a time that is not finite, and posts nothing.
    void set_center_time(float seconds);
    void set_radius(float seconds);
    void set_strategy(strategy_t strategy);
    void set_active_stream_indices(std::vector<std::size_t> indices);
    void handle_playlist_update();
    void add_data_store(segment_data_store_t& store, bool active);

    // Bytes per second, decayed over 5 s.
    float bandwidth() const;
    // Mean over the active streams of media seconds fetched per second of waiting.
    float available_bandwidth() const;

    // Ends the downloader for good; queued writes are dropped.
    void stop();

    // Waits until no lane works, no write and no centre update is pending; false on time-out.
    bool wait_until_idle(std::chrono::milliseconds limit);
    // Waits until every posted centre update was applied; false on time-out.
    bool wait_for_center_updates(std::chrono::milliseconds limit);

    std::size_t num_failures() const { return _num_failures.load(); }
    std::size_t num_successes() const { return _num_successes.load(); }

private:
    using clock_t = std::chrono::steady_clock;

    struct fiber_state_t {
        std::unique_ptr<api_adaptor_t> api;
        std::unique_ptr<deadline_timer_t> retry_timer;
        bool looking_for_work = false;
        std::optional<download_task_t> downloading;
        clock_t::time_point dispatch_time;
        std::size_t num_failures = 0;
        std::size_t num_successes = 0;
        // The delay before a retry doubles with each retried failure in a row.
        exponential_backoff_t backoff{std::chrono::seconds(1), std::chrono::seconds(30)};
        // The task failed and waits for its retry; when nothing else is found, it goes again.
        bool retrying = false;
    };

    segment_search_t unsafe_search() const;
    void unsafe_start();
    void unsafe_try_find_work(std::size_t lane);
    void unsafe_stop_work(std::size_t lane);
    void unsafe_dispatch_download(std::size_t lane, download_task_t task);
    void handle_download_outcome(std::size_t lane, const download_task_t& task,
                                 api_adaptor_t::binary_outcome_t outcome);
    void unsafe_handle_download_success(std::unique_lock<std::mutex>& lock, std::size_t lane,
                                        const download_task_t& task, std::vector<char>&& bytes);
    void unsafe_handle_download_failure(std::size_t lane, const download_task_t& task,
                                        const api_error_t& error);
    void unsafe_resume_work_with_api(std::size_t lane);
    void do_set_center_time(float seconds);
    void unsafe_prune_running_downloads();
    void unsafe_is_idle();
    void save_file(const download_task_t& task, schemas::segment_data_t bytes);
    void finish_write(const download_task_t& task);
    std::string remote_path(const download_task_t& task) const;

    schemas::uuid_t _recording_id;
    std::vector<segment_data_store_t*> _data_stores;
    // Runners before lanes: the lanes' connections live on the download runner's context.
    io_context_runner_t _download_runner;
    io_context_runner_t _write_runner;
    callback_t _callback;
    mutable std::mutex _mutex;
    std::condition_variable _idle;
    strategy_t _strategy = strategy_t::bidirectional;
    bool _started = false;
    std::size_t _num_files_writing = 0;
    // (stream index, segment index) of each of those writes: still taken, so that no lane
    // fetches the segment again before its store has it.
    std::vector<std::pair<std::size_t, std::size_t>> _segments_writing;
    std::optional<float> _center;
    float _radius = 15.0f;
    std::vector<fiber_state_t> _fibers;
    std::vector<std::size_t> _active_stream_indices;
    bandwidth_averager_t _bandwidth{5.0};
    std::vector<emwa<float>> _relative_speeds;
    std::atomic<std::size_t> _num_pending_center_updates{0};
    std::atomic<std::size_t> _num_failures{0};
    std::atomic<std::size_t> _num_successes{0};
};

} // namespace korvane
