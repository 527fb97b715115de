#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/segment_downloader.hpp"
#include "networking/recording/video_source.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/local_recording.hpp"
#include "schemas/segment_provider.hpp"
#include "schemas/tag.hpp"
#include "schemas/uuid.hpp"
#include "utils/circuit_breaker.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

class playlist_fetcher_t;

// 0 (`all`) uses every tracking stream of the manifest; any other value none.
enum class tracking_stream_discovery_t : std::int32_t { all = 0 };

struct video_constraint_t {
    schemas::uuid_t view_id;
    video_source_t source = video_source_t::view_streams;
};

// Which camera streams get resources.
struct source_constraints_t {
    std::vector<video_constraint_t> constraints;
};

// One recording, local, on a site's server or both, offered stream by stream.
class recording_data_source_t {
public:
    // Everything one stream needs: playlist, store, local reader (stream_resources.hpp).
    class stream_resources_t;

    struct config_t {
        std::optional<std::filesystem::path> data_dir;
        std::vector<schemas::tag_t> tags;
        std::optional<schemas::local_recording_t> manifest;
        std::optional<schemas::uuid_t> recording_id;
        std::optional<schemas::uuid_t> download_id;
        std::optional<server_config_t> server_config;
        std::variant<tracking_stream_discovery_t, std::string> tracking_stream =
            tracking_stream_discovery_t::all;
        // Handed to every downloader that `connect` makes; may be empty.
        segment_downloader_t::callback_t callback;
        std::optional<source_constraints_t> constraints;
    };

    // What a stream needs to reach the server.
    struct source_t {
        server_config_t server;
        schemas::uuid_t recording_id;
        bool is_live = false;
        std::vector<schemas::uuid_t> tag_ids;
    };

    struct view_source_t {
        std::size_t view_index = 0;
        video_source_t source = video_source_t::view_streams;
    };

    struct sensor_source_t {
        segment_provider_t provider;
        std::optional<schemas::recording_t::tracking_stream_t> tracking_stream;
    };

    enum class playlist_wait_t : std::int32_t { all_streams = 0, active_streams = 1 };

    using buffer_fill_state_t = memory_segment_store_t::buffer_fill_state_t;
    using stream_resources_map_t = std::vector<std::pair<std::string, std::unique_ptr<stream_resources_t>>>;

    // Throws when no manifest can be had, a manifest file or a constraint is bad.
    explicit recording_data_source_t(config_t config);
    ~recording_data_source_t();
    recording_data_source_t(const recording_data_source_t&) = delete;
    recording_data_source_t& operator=(const recording_data_source_t&) = delete;

    // The manifest from the caller, the directory's "recording.json" or the server (which wins
    // when it answers); kept in the directory unless it came from there.
    static schemas::local_recording_t get_and_persist_manifest(
        const std::optional<std::filesystem::path>& recording_dir,
        const std::optional<server_config_t>& server_config, const std::vector<schemas::tag_t>& tags,
        const std::optional<schemas::uuid_t>& maybe_recording_id,
        const std::optional<schemas::uuid_t>& maybe_download_id,
        const std::optional<schemas::local_recording_t>& manifest, boost::asio::io_context* io_context);

    bool is_compatible(const std::string& name, const std::optional<source_constraints_t>& constraints) const;
    bool can_use_tracking_stream(const std::optional<std::string>& name) const;

    // Fetches every stream's playlist from the server and downloads around the centre time;
    // again on every call, with a new downloader at its own defaults.
    void connect(server_config_t server);
    void disconnect();
    void stop();
    source_t make_source() const;
    // The connection runner's, or none before the first connect.
    boost::asio::io_context* io_context();
    void handle_playlist_update();
    // Returns the tracking streams that got new resources.
    std::vector<schemas::recording_t::tracking_stream_t> update_manifest(schemas::local_recording_t manifest);

    schemas::local_recording_t manifest() const;
    std::vector<segment_provider_t> video_streams_for_view(std::size_t view_index, video_source_t source);
    segment_provider_t segment_provider(const std::string& name);
    std::optional<segment_provider_t> color_correction_stream_for_view(std::size_t view_index);
    std::vector<sensor_source_t> sensor_streams_for_view(std::size_t view_index);
    float get_offset_for_stream(const std::string& name) const;
    void set_offset_for_stream(time_point_t offset, const std::string& name);
    float duration() const;
    std::optional<buffer_fill_state_t> get_buffer_fill_state() const;

    void set_download_streams_for_view(std::size_t view_index, video_source_t source,
                                       bool include_color_calibration);
    void set_download_streams_for_views(const std::vector<view_source_t>& views,
                                        bool include_color_calibration);
    void add_download_stream(const std::string& name);
    void remove_download_stream(const std::string& name);
    // The names of the streams it downloads.
    std::vector<std::string> download_streams() const;

    bool is_initial_playlist_read_done(playlist_wait_t wait);

    void set_download_strategy(segment_downloader_t::strategy_t strategy);
    void set_download_around_time(float seconds);
    void set_download_radius(float seconds);
    float current_bandwidth() const;
    float available_bandwidth() const;

private:
    // Returns the fetchers it replaced, to be destroyed once _mutex is released.
    [[nodiscard]] std::vector<std::unique_ptr<playlist_fetcher_t>> unsafe_disconnect();
    stream_resources_map_t setup_streams(const std::optional<source_constraints_t>& constraints);
    std::unique_ptr<stream_resources_t> make_resources(const std::string& name, time_point_t offset,
                                                       bool is_text, std::int32_t kind);
    void unsafe_add_sensor_stream(const std::string& name);
    std::size_t unsafe_index_of_stream(const std::string& name) const;
    // A stream left out at set-up for a name that is no file name has no resources (and was
    // logged then); other names must be known.
    // The caller holds _mutex and _playlist_mutex.
    void unsafe_check_playlists_loaded();
    bool unsafe_is_left_out(const std::string& name) const;
    void unsafe_log_left_out(const std::string& name);
    void unsafe_set_download_stream_indices(std::vector<std::size_t> indices);
    bool unsafe_is_initial_playlist_read_done(playlist_wait_t wait);
    std::vector<std::size_t> unsafe_video_indices(const schemas::recording_t::view_t& view,
                                                  video_source_t source) const;

    mutable std::shared_mutex _mutex;
    std::mutex _playlist_mutex;
    circuit_breaker_t _breaker;
    bool _all_playlists_loaded = false;
    // Until then the first passes' reports find no streams to wait for.
    bool _streams_set_up = false;
    std::optional<std::vector<std::string>> _last_waiting_playlists;
    // Streams left out for their names, logged once each (manifest updates list them again).
    std::set<std::string> _left_out;
    std::unique_ptr<io_context_runner_t> _runner;
    std::unique_ptr<io_context_runner_t> _connection_runner;
    std::unique_ptr<segment_downloader_t> _downloader;
    std::vector<std::size_t> _download_stream_indices;
    std::optional<server_config_t> _server_config;
    std::variant<tracking_stream_discovery_t, std::string> _tracking_stream_choice;
    std::optional<std::filesystem::path> _data_dir;
    schemas::local_recording_t _manifest;
    stream_resources_map_t _stream_resources;
    segment_downloader_t::callback_t _callback;
    bool _stopped = false;
};

} // namespace korvane
