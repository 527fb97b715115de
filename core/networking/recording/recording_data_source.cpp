/*
 * Holds the streams of one recording, serves their segments and picks which streams are
 * downloaded. The constructor settles on a manifest and makes one resource entry per usable
 * stream; connect then links the entries to a server and builds one downloader over their stores.
 * Playlist updates come back through handle_playlist_update, which informs the downloader and
 * tracks whether the first playlists are read. _mutex guards the manifest, the entries and the
 * downloader; _playlist_mutex, taken after it, guards the loaded flag. Positions in the entry list
 * serve as stream numbers, so entries are only appended until destruction.
 */
#include "networking/recording/recording_data_source.hpp"

#include "networking/api/api.hpp"
#include "networking/recording/playlist_fetcher.hpp"
#include "networking/recording/playlist_merge.hpp"
#include "networking/recording/stream_resources.hpp"
#include "schemas/load_json_nl.hpp"
#include "schemas/segment_playlist.hpp"
#include "utils/ensure_dir_present.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "utils/write_file_atomically.hpp"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace korvane {

namespace {

using schemas::local_recording_t;
using schemas::recording_t;
using stream_t = recording_data_source_t::stream_resources_t::stream_t;

std::string color_stream_name(const recording_t::view_t& view) {
    return (boost::format("%s_color_calibration") % to_text(view.id)).str();
}

// Unlike a segment duration an offset may be negative. At 90 kHz the limit of 1e14 seconds is
// about 9e18 ticks, just inside the signed 64-bit range of about 9.22e18.
time_point_t offset_ticks(float seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14f)
        throw std::runtime_error("invalid stream offset " + to_text(seconds));
    return time_point_t::from_seconds(seconds);
}

} // namespace

// Throws when no manifest can be had or a stream offset is invalid. The runner is made first
// because the stream resources are given its I/O context, and their update callbacks can arrive
// before the constructor is done.
recording_data_source_t::recording_data_source_t(config_t config)
    : _runner(std::make_unique<io_context_runner_t>(2, true)),
      _tracking_stream_choice(std::move(config.tracking_stream)), _data_dir(config.data_dir),
      _callback(std::move(config.callback)) {
    _manifest = get_and_persist_manifest(config.data_dir, config.server_config, config.tags,
                                         config.recording_id, config.download_id, config.manifest, nullptr);
    // Resources made so far go inside, should it throw, while the runner still runs their readers.
    auto resources = setup_streams(config.constraints);
    {
        // Needed even in the constructor: a reader's update callback may be looking at these
        // members from another thread.
        std::unique_lock lock(_mutex);
        _stream_resources = std::move(resources);
        _streams_set_up = true;
    }
    // Passes that ended while the streams were being set up had none to look at.
    handle_playlist_update();
    TRACE2(boost::format("recording data source in %s") % optional_text(_data_dir));
    if (config.server_config)
        connect(*config.server_config);
}

recording_data_source_t::~recording_data_source_t() {
    TRACE2("destruct");
    stop();
    // stop() has already dropped the downloader and the fetchers, which worked for this
    // connection.
    if (_connection_runner)
        _connection_runner->stop(false);
    // Readers go while their runner still runs; then the runner, then what the passes use.
    for (auto& [name, resources] : _stream_resources)
        resources->close();
    _runner->stop(false);
    TRACE2("destructed");
    _stream_resources.clear();
}

// A manifest passed in wins over the directory's "recording.json", and a successful fetch from the
// server wins over both. A failed fetch is only logged, so a local manifest still opens the
// recording offline; with no manifest from any of the three the method throws. The result is saved
// when there is a directory and it did not come unchanged from the file.
local_recording_t recording_data_source_t::get_and_persist_manifest(
    const std::optional<std::filesystem::path>& recording_dir,
    const std::optional<server_config_t>& server_config, const std::vector<schemas::tag_t>& tags,
    const std::optional<schemas::uuid_t>& maybe_recording_id,
    const std::optional<schemas::uuid_t>& maybe_download_id, const std::optional<local_recording_t>& manifest,
    boost::asio::io_context* io_context) {
    TRACE2_FREE(
        boost::format("dir: %s server: %s recording: %s external manifest: %s download id: %s tags: %i") %
        optional_text(recording_dir) % optional_text(server_config) % optional_text(maybe_recording_id) %
        (manifest ? "yes" : "no") % optional_text(maybe_download_id) % tags.size());
    std::optional<std::filesystem::path> manifest_path;
    if (recording_dir)
        manifest_path = *recording_dir / "recording.json";

    std::optional<local_recording_t> result;
    bool from_file = false;
    if (manifest) {
        result = *manifest;
    } else if (manifest_path && std::filesystem::exists(std::filesystem::symlink_status(*manifest_path))) {
        // symlink_status does not follow links, so a dangling link also leads here instead of
        // counting as an absent file.
        TRACE2_FREE(boost::format("loading json from %s") % manifest_path->string());
        auto json = load_json_nl(*manifest_path, false);
        if (json.is_object() && json.contains("json")) {
            TRACE2_FREE("removing envelope");
            // The file may hold the recording directly or under a "json" key. The inner value is
            // moved out before it replaces its own parent.
            nlohmann::json inner = std::move(json["json"]);
            json = std::move(inner);
        }
        result = json.get<local_recording_t>();
        TRACE2_FREE(boost::format("load manifest from %s") % manifest_path->string());
        from_file = true;
    }

    if (server_config && maybe_recording_id) {
        TRACE2_FREE(boost::format("fetching manifest from server %s iocontext %x") % to_text(*server_config) %
                    static_cast<const void*>(io_context));
        try {
            api_t api(*server_config, io_context, "/api/v2/");
            schemas::recording_t fetched = api.get<schemas::recording_t>(*maybe_recording_id);
            if (result)
                *result = fetched;
            else
                result = local_recording_t(fetched);
            // The fetched manifest is newer than the file, so clearing the flag lets it be written
            // over the old copy.
            from_file = false;
        } catch (const std::exception& e) {
            log_message(boost::format("failed to fetch manifest for recording %s from %s: %s") %
                        to_text(*maybe_recording_id) % to_text(*server_config) % printable(e.what()));
        }
    }

    if (!result)
        throw std::runtime_error("no manifest found");
    TRACE2_FREE(boost::format("%s") % nlohmann::json(*result).dump());

    // Tags and download id are filled in only on this path; a manifest read from the file and not
    // replaced by a fetch keeps its own.
    if (manifest_path && !from_file) {
        if (!tags.empty())
            result->tags_to_download = tags;
        if (maybe_download_id)
            result->download_id = maybe_download_id;
        ensure_dir_present(*recording_dir);
        // The manifest opens the recording offline, so it is synced like its segments. The source
        // works from the manifest in memory; a copy that cannot be saved keeps the old file.
        try {
            write_file_atomically(*manifest_path, nlohmann::json(*result).dump(4) + "\n",
                                  durability_t::durable);
        } catch (const std::exception& e) {
            log_message(boost::format("could not save the manifest: %s") % e.what());
        }
    }
    return *result;
}

// Without constraints every stream passes, whereas a constraint list that is present but empty
// lets none through. Names are matched against the views of the current manifest.
bool recording_data_source_t::is_compatible(const std::string& name,
                                            const std::optional<source_constraints_t>& constraints) const {
    if (!constraints)
        return true;
    for (const auto& constraint : constraints->constraints) {
        const auto& view = _manifest.get_view(constraint.view_id);
        if (constraint.source == video_source_t::preview_input && view.preview_stream) {
            const auto& preview = _manifest.get_video_stream(*view.preview_stream);
            if (preview.concatenated_streams) {
                const auto& inputs = *preview.concatenated_streams;
                return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
            }
        }
        if (constraint.source == video_source_t::preview_stream && view.preview_stream) {
            if (name == *view.preview_stream)
                return true;
            continue;
        }
        // Also reached for a preview choice when the view has no preview stream, or when the
        // preview lists no inputs; the view's own streams then stand in. video_streams_for_view
        // and unsafe_video_indices fall back the same way and must agree with this, or they look
        // up streams that were never set up.
        if (std::find(view.streams.begin(), view.streams.end(), name) != view.streams.end())
            return true;
    }
    return false;
}

// With no name this asks whether tracking streams are wanted at all. A discovery setting answers
// alike for every name; a chosen name, say "imu", gives true for no name and for "imu", and false
// for "gps".
bool recording_data_source_t::can_use_tracking_stream(const std::optional<std::string>& name) const {
    if (const auto* discovery = std::get_if<tracking_stream_discovery_t>(&_tracking_stream_choice))
        return *discovery == tracking_stream_discovery_t::all;
    const auto& chosen = std::get<std::string>(_tracking_stream_choice);
    return !name || *name == chosen;
}

// The update callback captures this, so the resources must be closed before the source is gone;
// the destructor sees to that.
std::unique_ptr<recording_data_source_t::stream_resources_t>
recording_data_source_t::make_resources(const std::string& name, time_point_t offset, bool is_text,
                                        std::int32_t kind) {
    return std::make_unique<stream_resources_t>(
        _data_dir, stream_t{name, offset, is_text ? 1 : 0, static_cast<stream_t::kind_t>(kind)},
        &_runner->io_context(), [this] { handle_playlist_update(); });
}

// Works in two passes: it first gathers records, where an invalid offset throws before any
// resource exists, and then makes the resources. The order of video, audio, tracking and color
// streams fixes the stream numbers. The constraints apply to video streams alone.
recording_data_source_t::stream_resources_map_t
recording_data_source_t::setup_streams(const std::optional<source_constraints_t>& constraints) {
    std::vector<stream_t> records;
    for (const auto& stream : _manifest.video_streams) {
        if (!is_compatible(stream.name, constraints))
            continue;
        TRACE2(boost::format("add video stream %s") % stream.name);
        // A video stream that lacks its width, height or offset gets no entry, so a later lookup
        // by its name throws.
        if (stream.width && stream.height && stream.offset_seconds)
            records.push_back({stream.name, offset_ticks(*stream.offset_seconds), 0, stream_t::video});
    }
    for (const auto& stream : _manifest.audio_streams)
        records.push_back({stream.name, offset_ticks(stream.offset_seconds), 0, stream_t::audio});
    if (can_use_tracking_stream(std::nullopt)) {
        for (const auto& stream : _manifest.tracking_streams)
            if (can_use_tracking_stream(stream.name))
                records.push_back({stream.name, offset_ticks(stream.offset_seconds), 1, stream_t::data});
    }
    // The color calibration of a view is not listed in the manifest as a stream; its name is built
    // from the view's id, and it starts at offset 0.
    for (const auto& view : _manifest.views)
        if (view.has_color_correction)
            records.push_back({color_stream_name(view), time_point_t(0), 1, stream_t::data});

    stream_resources_map_t result;
    for (const auto& record : records) {
        if (unsafe_is_left_out(record.name)) {
            unsafe_log_left_out(record.name);
            continue;
        }
        result.emplace_back(record.name,
                            make_resources(record.name, record.offset, record.is_text != 0, record.kind));
    }
    return result;
}

// May be called again to change servers: the old downloader goes first, then each entry is
// connected anew and hands back the fetcher it had, if any.
void recording_data_source_t::connect(server_config_t server) {
    std::vector<std::unique_ptr<playlist_fetcher_t>> replaced;
    {
        std::unique_lock lock(_mutex);
        TRACE2(boost::format("%s") % to_text(server));
        _server_config = server;
        _downloader.reset();
        // Made once and kept through disconnect and reconnect, so a pointer from io_context()
        // stays good until the source is destroyed.
        if (!_connection_runner)
            _connection_runner = std::make_unique<io_context_runner_t>(2, true);
        const auto source = make_source();
        std::vector<segment_data_store_t*> stores;
        for (auto& [name, resources] : _stream_resources) {
            if (auto old = resources->connect(source, &_connection_runner->io_context()))
                replaced.push_back(std::move(old));
            // The stores are listed in entry order, so that position 2 in the downloader is entry
            // 2 in _stream_resources.
            stores.push_back(&resources->store());
        }
        _downloader =
            std::make_unique<segment_downloader_t>(server, _manifest.id, std::move(stores), 5, _callback);
    }
    // Their update handlers take _mutex.
    replaced.clear();
}

void recording_data_source_t::disconnect() {
    std::vector<std::unique_ptr<playlist_fetcher_t>> fetchers;
    {
        std::unique_lock lock(_mutex);
        fetchers = unsafe_disconnect();
    }
    fetchers.clear();
}

// The caller holds _mutex exclusively and must destroy the returned fetchers after releasing it. A
// fetcher's destructor waits for its running reply handler, and that handler may itself be waiting
// for _mutex in handle_playlist_update, so destroying it under the lock could deadlock.
std::vector<std::unique_ptr<playlist_fetcher_t>> recording_data_source_t::unsafe_disconnect() {
    TRACE2("");
    _downloader.reset();
    std::vector<std::unique_ptr<playlist_fetcher_t>> fetchers;
    for (auto& [name, resources] : _stream_resources)
        if (auto fetcher = resources->take_fetcher())
            fetchers.push_back(std::move(fetcher));
    return fetchers;
}

// Needs _server_config to be set. connect sets it just before the call, and
// unsafe_add_sensor_stream calls only while a downloader exists, which only connect creates.
// Without tags to download the id list stays empty and the source stands for the whole recording.
recording_data_source_t::source_t recording_data_source_t::make_source() const {
    source_t source{*_server_config, _manifest.id, _manifest.is_live, {}};
    for (const auto& tag : _manifest.tags_to_download)
        source.tag_ids.push_back(tag.id);
    return source;
}

// Null until the first connect.
boost::asio::io_context* recording_data_source_t::io_context() {
    std::unique_lock lock(_mutex);
    return _connection_runner ? &_connection_runner->io_context() : nullptr;
}

void recording_data_source_t::stop() {
    // Done before _mutex is taken, the same order in which handle_playlist_update takes its gate
    // and then the lock.
    _breaker.stop();
    std::vector<std::unique_ptr<playlist_fetcher_t>> fetchers;
    {
        std::unique_lock lock(_mutex);
        fetchers = unsafe_disconnect();
        for (auto& [name, resources] : _stream_resources)
            resources->stop();
        // From here on is_initial_playlist_read_done answers true, so that a caller polling it
        // does not wait for playlists that will no longer come.
        _stopped = true;
    }
    fetchers.clear();
}

// The shared lock keeps the downloader from being replaced during the call. With no downloader the
// value is not stored, so it has no effect on one made later; the center time and radius setters
// below behave alike.
void recording_data_source_t::set_download_strategy(segment_downloader_t::strategy_t strategy) {
    std::shared_lock lock(_mutex);
    if (_downloader)
        _downloader->set_strategy(strategy);
}

void recording_data_source_t::set_download_around_time(float seconds) {
    std::shared_lock lock(_mutex);
    if (_downloader)
        _downloader->set_center_time(seconds);
}

void recording_data_source_t::set_download_radius(float seconds) {
    std::shared_lock lock(_mutex);
    if (_downloader)
        _downloader->set_radius(seconds);
}

float recording_data_source_t::current_bandwidth() const {
    std::shared_lock lock(_mutex);
    return _downloader ? _downloader->bandwidth() : 0.0f;
}

float recording_data_source_t::available_bandwidth() const {
    std::shared_lock lock(_mutex);
    return _downloader ? _downloader->available_bandwidth() : 0.0f;
}

// Runs whenever a stream's playlist has changed, possibly on several threads at once. The shared
// lock lets them in together, and _playlist_mutex then makes them take turns. The gate is declared
// first so that it is released last, after both locks.
void recording_data_source_t::handle_playlist_update() {
    auto gate = _breaker.try_acquire();
    if (!gate)
        return;
    std::shared_lock lock(_mutex);
    std::lock_guard playlist_lock(_playlist_mutex);
    if (_downloader)
        _downloader->handle_playlist_update();
    // Before setup ends the entry list is empty; the check would find nothing waiting, set the
    // flag and never look again.
    if (_all_playlists_loaded || !_streams_set_up)
        return;
    unsafe_check_playlists_loaded();
}

// Needs both _mutex and _playlist_mutex. It assumes success and lets any waiting stream revoke it;
// the loop runs to its end so that each waiting stream is traced.
void recording_data_source_t::unsafe_check_playlists_loaded() {
    _all_playlists_loaded = true;
    for (const auto& [name, resources] : _stream_resources) {
        if (resources->waiting_for_playlist()) {
            TRACE2(boost::format("resource %s waiting for playlist read") % name);
            _all_playlists_loaded = false;
        }
    }
    if (_all_playlists_loaded)
        TRACE2("all playlists loaded");
}

// Takes a newer manifest of the same recording and adds entries for tracking streams not seen
// before, returning those. Entries of streams that are gone from the manifest stay, because
// removing one would shift the numbers of those after it. New video or audio streams get no entry
// here.
std::vector<recording_t::tracking_stream_t>
recording_data_source_t::update_manifest(local_recording_t manifest) {
    std::unique_lock lock(_mutex);
    if (to_text(manifest.id) != to_text(_manifest.id))
        throw std::runtime_error("tried to update with manifest from different recording");
    _manifest = std::move(manifest);
    std::vector<recording_t::tracking_stream_t> added;
    for (const auto& stream : _manifest.tracking_streams) {
        if (!can_use_tracking_stream(stream.name))
            continue;
        const bool known = std::any_of(_stream_resources.begin(), _stream_resources.end(),
                                       [&](const auto& entry) { return entry.first == stream.name; });
        if (known)
            continue;
        if (unsafe_is_left_out(stream.name)) {
            unsafe_log_left_out(stream.name);
            continue;
        }
        unsafe_add_sensor_stream(stream.name);
        added.push_back(stream);
    }
    // This can turn the loaded flag back to false: if all streams were loaded and the added one is
    // still reading, a wait for all streams begins again.
    if (!added.empty()) {
        // The new streams' first playlists are waited for like the first ones'; one that has
        // already read its playlist has no update left to report it.
        std::lock_guard playlist_lock(_playlist_mutex);
        unsafe_check_playlists_loaded();
    }
    return added;
}

// The caller holds _mutex exclusively. Without a downloader only the entry is made, and the next
// connect links it along with the others.
void recording_data_source_t::unsafe_add_sensor_stream(const std::string& name) {
    _stream_resources.emplace_back(name, make_resources(name, time_point_t(0), true, stream_t::data));
    if (!_downloader)
        return;
    auto& resources = *_stream_resources.back().second;
    // New resources replace no fetcher.
    (void)resources.connect(make_source(), &_connection_runner->io_context());
    _downloader->add_data_store(resources.store(), true);
}

local_recording_t recording_data_source_t::manifest() const {
    std::shared_lock lock(_mutex);
    return _manifest;
}

// Returns the first entry with this name and throws if there is none. The number stays valid after
// the lock is released, since entries are not removed or reordered before destruction.
std::size_t recording_data_source_t::unsafe_index_of_stream(const std::string& name) const {
    for (std::size_t i = 0; i < _stream_resources.size(); ++i)
        if (_stream_resources[i].first == name)
            return i;
    throw std::runtime_error("no such stream: '" + name + "'");
}

// Names matter only when there is a directory to store in: "a/b" is left out then, but is usable
// without one.
bool recording_data_source_t::unsafe_is_left_out(const std::string& name) const {
    return _data_dir && !is_valid_stream_file_name(name);
}

void recording_data_source_t::unsafe_log_left_out(const std::string& name) {
    // insert reports true only for a name not yet in the set, so repeated manifest updates log it
    // once. Dumping the name as ASCII JSON escapes control characters and replaces invalid UTF-8
    // instead of throwing.
    if (_left_out.insert(name).second)
        log_message(boost::format("stream %s: its name is no file name, the stream is left out") %
                    nlohmann::json(name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

segment_provider_t recording_data_source_t::segment_provider(const std::string& name) {
    std::shared_lock lock(_mutex);
    return _stream_resources[unsafe_index_of_stream(name)].second->segment_provider();
}

// Providers come in the order of the names, for a preview's inputs the order in which it lists
// them. A view index out of range throws, and so does a name without an entry, rather than giving
// a shorter list.
std::vector<segment_provider_t> recording_data_source_t::video_streams_for_view(std::size_t view_index,
                                                                                video_source_t source) {
    std::shared_lock lock(_mutex);
    const auto& view = _manifest.views.at(view_index);
    std::vector<std::string> names = view.streams;
    if (source == video_source_t::preview_stream && view.preview_stream) {
        names = {*view.preview_stream};
    } else if (source == video_source_t::preview_input && view.preview_stream) {
        const auto& preview = _manifest.get_video_stream(*view.preview_stream);
        if (preview.concatenated_streams)
            names = *preview.concatenated_streams;
    }
    std::vector<segment_provider_t> providers;
    for (const auto& name : names)
        providers.push_back(_stream_resources[unsafe_index_of_stream(name)].second->segment_provider());
    return providers;
}

std::optional<segment_provider_t>
recording_data_source_t::color_correction_stream_for_view(std::size_t view_index) {
    std::shared_lock lock(_mutex);
    const auto& view = _manifest.views.at(view_index);
    if (!view.has_color_correction)
        return std::nullopt;
    return _stream_resources[unsafe_index_of_stream(color_stream_name(view))].second->segment_provider();
}

// Empty when tracking streams are switched off, even for a view index out of range, as the view is
// looked up only after that test.
std::vector<recording_data_source_t::sensor_source_t>
recording_data_source_t::sensor_streams_for_view(std::size_t view_index) {
    std::shared_lock lock(_mutex);
    std::vector<sensor_source_t> result;
    if (!can_use_tracking_stream(std::nullopt))
        return result;
    const auto& view = _manifest.views.at(view_index);
    for (const auto& stream : _manifest.tracking_streams) {
        if (!can_use_tracking_stream(stream.name))
            continue;
        // A stream without a view id belongs to every view.
        if (stream.view_id && to_text(*stream.view_id) != to_text(view.id))
            continue;
        // Such a stream has no entry, so the lookup below would throw.
        if (unsafe_is_left_out(stream.name))
            continue;
        result.push_back(
            {_stream_resources[unsafe_index_of_stream(stream.name)].second->segment_provider(), stream});
    }
    return result;
}

// An unknown name gives 0 here instead of an exception, which a caller cannot tell from a real
// offset of 0.
float recording_data_source_t::get_offset_for_stream(const std::string& name) const {
    std::shared_lock lock(_mutex);
    for (const auto& [stream, resources] : _stream_resources)
        if (stream == name)
            return resources->playlist().offset().seconds();
    return 0;
}

// An unknown name is ignored. The shared lock suffices for the entry list, which is only read; the
// downloader is then notified just as after a playlist update.
void recording_data_source_t::set_offset_for_stream(time_point_t offset, const std::string& name) {
    std::shared_lock lock(_mutex);
    for (const auto& [stream, resources] : _stream_resources)
        if (stream == name) {
            resources->playlist().set_offset(offset);
            if (_downloader)
                _downloader->handle_playlist_update();
        }
}

// With tags chosen this is the sum of their lengths: tags of 10 s, no duration and 5 s give 15.
// Overlapping tags count in full each.
float recording_data_source_t::duration() const {
    std::shared_lock lock(_mutex);
    if (_manifest.tags_to_download.empty())
        return _manifest.duration_seconds;
    float sum = 0;
    for (const auto& tag : _manifest.tags_to_download)
        sum += tag.duration.value_or(0.0f);
    return sum;
}

// Gives the worst case over the active streams that are not text, as playback needs all of them.
// Video with 8 ahead and 2 behind and audio with 5 and 4 give 5 ahead and 2 behind, so the two
// values can come from different streams. Empty if no such stream reports a state.
std::optional<recording_data_source_t::buffer_fill_state_t>
recording_data_source_t::get_buffer_fill_state() const {
    std::shared_lock lock(_mutex);
    std::optional<buffer_fill_state_t> result;
    for (auto index : _download_stream_indices) {
        const auto& resources = *_stream_resources.at(index).second;
        if (resources.stream().is_text)
            continue;
        const auto state = resources.get_buffer_fill_state();
        if (!state)
            continue;
        if (!result) {
            result = state;
        } else {
            result->ahead = std::min(result->ahead, state->ahead);
            result->behind = std::min(result->behind, state->behind);
        }
    }
    return result;
}

// Picks streams by the same rules as video_streams_for_view, but returns their numbers. The caller
// holds _mutex, and a name without an entry throws.
std::vector<std::size_t> recording_data_source_t::unsafe_video_indices(const recording_t::view_t& view,
                                                                       video_source_t source) const {
    std::vector<std::size_t> indices;
    auto add_all = [&](const std::vector<std::string>& names) {
        for (const auto& name : names)
            indices.push_back(unsafe_index_of_stream(name));
    };
    if (source == video_source_t::preview_stream && view.preview_stream) {
        indices.push_back(unsafe_index_of_stream(*view.preview_stream));
    } else if (source == video_source_t::preview_input && view.preview_stream &&
               _manifest.get_video_stream(*view.preview_stream).concatenated_streams) {
        add_all(*_manifest.get_video_stream(*view.preview_stream).concatenated_streams);
    } else {
        add_all(view.streams);
    }
    return indices;
}

void recording_data_source_t::set_download_streams_for_view(std::size_t view_index, video_source_t source,
                                                            bool include_color_calibration) {
    set_download_streams_for_views({view_source_t{view_index, source}}, include_color_calibration);
}

// Replaces the whole selection by the union over the given views; an empty list selects nothing.
// All numbers are gathered before anything is set, so an exception for a bad view or name leaves
// the old selection in place.
void recording_data_source_t::set_download_streams_for_views(const std::vector<view_source_t>& views,
                                                             bool include_color_calibration) {
    std::unique_lock lock(_mutex);
    std::vector<std::size_t> indices;
    for (const auto& chosen : views) {
        const auto& view = _manifest.views.at(chosen.view_index);
        for (auto index : unsafe_video_indices(view, chosen.source))
            indices.push_back(index);
        if (include_color_calibration && view.has_color_correction)
            indices.push_back(unsafe_index_of_stream(color_stream_name(view)));
        if (can_use_tracking_stream(std::nullopt))
            for (const auto& stream : _manifest.tracking_streams)
                if (can_use_tracking_stream(stream.name) && !unsafe_is_left_out(stream.name))
                    indices.push_back(unsafe_index_of_stream(stream.name));
    }
    // Views can share streams, and each view adds the tracking streams again. Sorting puts equal
    // numbers side by side, which unique needs: 0, 4, 1, 4 becomes 0, 1, 4.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    unsafe_set_download_stream_indices(std::move(indices));
}

void recording_data_source_t::add_download_stream(const std::string& name) {
    std::unique_lock lock(_mutex);
    // Working on a copy keeps the selection intact if the name is unknown and the lookup throws.
    auto indices = _download_stream_indices;
    indices.push_back(unsafe_index_of_stream(name));
    unsafe_set_download_stream_indices(std::move(indices));
}

// Removing a known stream that is not selected leaves the selection as it was; an unknown name
// throws.
void recording_data_source_t::remove_download_stream(const std::string& name) {
    std::unique_lock lock(_mutex);
    auto indices = _download_stream_indices;
    const auto found = std::find(indices.begin(), indices.end(), unsafe_index_of_stream(name));
    if (found != indices.end())
        indices.erase(found);
    unsafe_set_download_stream_indices(std::move(indices));
}

std::vector<std::string> recording_data_source_t::download_streams() const {
    std::shared_lock lock(_mutex);
    std::vector<std::string> names;
    names.reserve(_download_stream_indices.size());
    for (auto index : _download_stream_indices)
        names.push_back(_stream_resources.at(index).first);
    return names;
}

void recording_data_source_t::unsafe_set_download_stream_indices(std::vector<std::size_t> indices) {
    for (auto index : indices)
        TRACE2(boost::format("active stream %s(%s)") % index % _stream_resources.at(index).first);
    // The downloader must get the list before the move below, which leaves indices without a
    // dependable content.
    if (_downloader)
        _downloader->set_active_stream_indices(indices);
    _download_stream_indices = std::move(indices);
}

bool recording_data_source_t::is_initial_playlist_read_done(playlist_wait_t wait) {
    std::shared_lock lock(_mutex);
    std::lock_guard playlist_lock(_playlist_mutex);
    return unsafe_is_initial_playlist_read_done(wait);
}

// The caller holds both _mutex and _playlist_mutex, the latter because the list of the last
// waiting names is changed here.
bool recording_data_source_t::unsafe_is_initial_playlist_read_done(playlist_wait_t wait) {
    if (_stopped || _all_playlists_loaded)
        return true;
    // Looks only at the selected streams, so with none selected the answer is true at once.
    if (wait == playlist_wait_t::active_streams) {
        for (auto index : _download_stream_indices)
            if (_stream_resources.at(index).second->waiting_for_playlist())
                return false;
        return true;
    }
    std::vector<std::string> waiting;
    for (const auto& [name, resources] : _stream_resources)
        if (resources->waiting_for_playlist())
            waiting.push_back(name);
    // Callers may ask over and over, so the names are traced only when the list differs from the
    // last one.
    if (waiting != _last_waiting_playlists) {
        std::string names;
        for (const auto& name : waiting)
            names += (names.empty() ? "" : ", ") + name;
        TRACE2(boost::format("waiting for initial playlists: %s") %
               (waiting.empty() ? std::string("<none; waiting for playlist state update>") : names));
        _last_waiting_playlists = std::move(waiting);
    }
    // Stays false even when nothing is waiting any more: the flag decides, and it is set by the
    // next pass through unsafe_check_playlists_loaded.
    return false;
}

} // namespace korvane
