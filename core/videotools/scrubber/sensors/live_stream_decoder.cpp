/*
 * Turns the relayed RTP of one view into time-aligned sets of decoded frames. An announcement from
 * an endpoint's client yields a sink that pushes packets into the video or audio consumer; the
 * consumer's callbacks rewrite sender times and feed the decoders, and the decoding threads carry
 * the results into the merger that next_frame() pops. Global stream numbers, counted endpoint by
 * endpoint, index decoders, start times, timings and merger inputs alike. Consumers and timers
 * must exist before a client starts, and stop() ends merger and decoders before it joins threads,
 * then the network, then the consumers.
 */
#include "videotools/scrubber/sensors/live_stream_decoder.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include "networking/transport/deadline_timer.hpp"
#include "utils/io_context_pool.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/relay_client/websocket_client.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"
#include "videotools/scrubber/container/mp4_audio_config.hpp"
#include "videotools/scrubber/decode/rtsp_stats_out.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

namespace korvane {

namespace {

using kind_t = my_rtsp::sdp_t::medium_t::kind_t;

// The raw tick count since the epoch, in the clock type's own unit, or "-" for an absent time.
std::string time_text(const std::optional<my_rtsp::system_time_t>& time) {
    return time ? std::to_string(time->time_since_epoch().count()) : std::string("-");
}

// Taken from the steady clock, so that a change of the wall clock cannot stretch or shorten the
// interval log_consumer_error() measures with it.
std::int64_t steady_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The alert callback keeps the bare `alert_prefix` pointer, so the text must outlive the consumer
// that gets this configuration; string literals do.
my_rtsp::rtsp_packetizer_config_t packetizer_config(const char* alert_prefix, kind_t kind) {
    my_rtsp::rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    config.alert = [alert_prefix](const boost::format& alert) {
        log_message(boost::format("%s packetizer alert: %s") % alert_prefix % alert.str());
    };
    config.accepted_kind = kind;
    config.parameter_sets_once = false;
    config.require_parameter_sets = false;
    return config;
}

// The bytes of a hexadecimal text such as an AAC "config" parameter; throws for another text.
std::vector<std::uint8_t> hex_bytes(const std::string& text) {
    // With an odd length the last substr() would hold one digit and pass as a whole byte, so this
    // is refused first.
    if (text.size() % 2)
        throw std::runtime_error("odd hex text: " + text);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Two digits make one byte, the high digit first: "1190" becomes 0x11, 0x90.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

// Metadata.

std::size_t live_stream_decoder_t::metadata_t::num_video_streams() const {
    // Counting endpoint 0 ahead of the loop is what makes an empty endpoint list throw through
    // at() instead of giving 0. The constructor sizes its per-stream vectors with this count, so
    // it fails there before making a decoder.
    std::size_t count = num_video_streams(0);
    for (std::size_t k = 1; k < rtsp_endpoints.size(); ++k)
        count += num_video_streams(k);
    return count;
}

std::size_t live_stream_decoder_t::metadata_t::num_video_streams(std::size_t endpoint) const {
    const auto& streams = rtsp_endpoints.at(endpoint).streams;
    return static_cast<std::size_t>(std::count_if(
        streams.begin(), streams.end(), [](const auto& stream) { return stream.kind == kind_t::video; }));
}

bool live_stream_decoder_t::metadata_t::has_audio_stream(std::size_t endpoint) const {
    const auto& streams = rtsp_endpoints.at(endpoint).streams;
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& stream) { return stream.kind == kind_t::audio; });
}

// Counts endpoints, not streams: endpoints with 2, 0 and 1 video streams give 2. It sizes the
// video consumer's sources and must agree with the numbering the constructor puts into
// `_video_sources`. Unlike num_video_streams(), it gives 0 for an empty list.
std::size_t live_stream_decoder_t::metadata_t::num_video_endpoints() const {
    std::size_t count = 0;
    for (std::size_t k = 0; k < rtsp_endpoints.size(); ++k)
        count += num_video_streams(k) > 0 ? 1 : 0;
    return count;
}

std::vector<std::string>
live_stream_decoder_t::get_video_stream_names(const std::vector<schemas::stream_t>& streams,
                                              const schemas::view_t& view, bool use_preview) {
    // The preview is a preference: a name missing from `streams`, or a stream with neither a
    // source nor concatenated streams, falls through to the view's own list.
    if (use_preview && view.preview_stream) {
        const auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& stream) {
            return stream.name == *view.preview_stream;
        });
        if (found != streams.end()) {
            // A source id wins over a concatenated list when a stream has both, so the stream is
            // then requested under its own name.
            if (found->source_id)
                return {found->name};
            if (found->concatenated_streams)
                return *found->concatenated_streams;
        }
    }
    return view.streams;
}

// Collects the indices of the sources that carry the names, taking the first source that lists a
// name. Two names both on source 2 give {2} and a mode by its maker; one on source 0 and one on
// source 2 give {0, 2} and no mode. A name on no source adds nothing here.
std::optional<my_rtsp::rtsp_packet_merger_t::merge_mode_t>
live_stream_decoder_t::merge_mode(const std::vector<schemas::source_preview_t>& sources,
                                  const std::vector<std::string>& names) {
    std::vector<std::size_t> found;
    for (const auto& name : names) {
        for (std::size_t s = 0; s < sources.size(); ++s) {
            const auto& streams = sources[s].streams;
            if (std::any_of(streams.begin(), streams.end(),
                            [&](const auto& stream) { return stream.name == name; })) {
                // A source is noted once however many names it carries; a repeat would make the
                // size test below fail for a single source with several streams.
                if (std::find(found.begin(), found.end(), s) == found.end())
                    found.push_back(s);
                break;
            }
        }
    }
    // Also catches the empty list, for which front() below would be undefined.
    if (found.size() != 1)
        return std::nullopt;
    using mode_t = my_rtsp::rtsp_packet_merger_t::merge_mode_t;
    // The maker's name is compared without regard to case, and one that matches none of the tests
    // gets no merge mode.
    const auto& manufacturer = sources[found.front()].model.manufacturer;
    if (boost::algorithm::iequals(manufacturer, "hikvision"))
        return mode_t::rtp_timestamp;
    if (boost::algorithm::iequals(manufacturer, "dallmeier"))
        return mode_t::sei_frame_counter;
    if (boost::algorithm::iequals(manufacturer, "pixellot"))
        return mode_t::rtp_timestamp_alt;
    return std::nullopt;
}

live_stream_decoder_t::metadata_t live_stream_decoder_t::make_metadata(
    server_config_t server_config, schemas::view_t view, const std::vector<schemas::camera_t>&,
    const std::vector<schemas::stream_t>& streams, const std::vector<schemas::source_preview_t>& sources,
    bool use_preview, std::optional<std::string> audio_stream) {
    // The audio name joins the video names, so the endpoint lookup covers it and it counts in
    // merge_mode() too: audio from a second source leaves the mode unset.
    auto names = get_video_stream_names(streams, view, use_preview);
    if (audio_stream)
        names.push_back(*audio_stream);
    auto endpoints = find_rtsp_endpoints(sources, names);
    auto mode = merge_mode(sources, names);
    return metadata_t{std::move(server_config), std::move(view), std::move(endpoints), mode,
                      audio_stream.has_value()};
}

// Sums the video streams of the endpoints before this one. With 2, 0 and 3 video streams the
// ranges are [0, 2), [2, 2) and [2, 5); the empty range gives an endpoint without video no
// consumer sinks.
std::pair<std::size_t, std::size_t> live_stream_decoder_t::stream_indices(std::size_t endpoint) const {
    std::size_t first = 0;
    for (std::size_t k = 0; k < endpoint; ++k)
        first += _metadata.num_video_streams(k);
    return {first, first + _metadata.num_video_streams(endpoint)};
}

// The first timing with both times becomes the anchor, and later ones need a presentation time
// only: their own sender time is overwritten. The anchor is set once and kept for the life of the
// decoder, so all sender times of a stream keep the spacing of its presentation times.
void live_stream_decoder_t::fix_ntp_time(my_rtsp::timing_t& timing,
                                         std::optional<start_times_t>& start_times) {
    if (!start_times) {
        if (!timing.pts || !timing.ntp_time)
            throw std::runtime_error("optional");
        start_times = start_times_t{*timing.pts, *timing.ntp_time};
    }
    if (!timing.pts)
        throw std::runtime_error("optional");
    const auto distance = *timing.pts - start_times->pts;
    // Converts value/denominator seconds to microseconds, dividing out the common factor first to
    // keep the product small. A distance of 3000/90000 has g = 10000, so 3000 * 100 / 9 = 33333.
    // The fraction is cut off, but as the distance runs from the anchor and not from the previous
    // frame, the error does not add up.
    const long long denominator = distance.denominator;
    const long long g = std::gcd(1000000LL, denominator);
    const long long micros = distance.value * (1000000LL / g) / (denominator / g);
    timing.ntp_time = start_times->ntp_time + std::chrono::microseconds(micros);
}

// Construction, start and stop.

std::shared_ptr<live_stream_decoder_t> live_stream_decoder_t::create(metadata_t metadata,
                                                                     vulkan::render_context_t context,
                                                                     multistream_player_config_t config,
                                                                     log_paths_t log_paths,
                                                                     decoder_makers_t makers) {
    // make_shared needs a public constructor; the private_t argument keeps other code from calling
    // it, so a decoder comes into being through create().
    auto decoder = std::make_shared<live_stream_decoder_t>(private_t{}, std::move(metadata), context, config,
                                                           std::move(log_paths), std::move(makers));
    try {
        // Must follow make_shared: start() hands out weak_from_this(), which is still empty while
        // the constructor runs.
        decoder->start();
    } catch (...) {
        // Its clients and threads would otherwise run on.
        decoder->stop();
        throw;
    }
    return decoder;
}

// Members are initialized in the order the class declares them, and this list depends on it:
// `_metadata` comes before `_video_start_times`, whose size then sets that of `_timings` and
// `_merger`. Moving those fields in the class would read a member before it is built.
live_stream_decoder_t::live_stream_decoder_t(private_t, metadata_t metadata,
                                             const vulkan::render_context_t& context,
                                             multistream_player_config_t config, log_paths_t log_paths,
                                             decoder_makers_t makers)
    : _metadata(std::move(metadata)), _log_paths(std::move(log_paths)),
      _video_start_times(_metadata.num_video_streams()), _timings(_video_start_times.size()),
      _server_config(_metadata.server_config), _merger(_video_start_times.size(), 10) {
    const auto n = _video_start_times.size();
    std::size_t video_source = 0;
    for (std::size_t k = 0; k < _metadata.rtsp_endpoints.size(); ++k) {
        // Holds the number of video endpoints before this one. For video, audio-only, video the
        // entries are 0, 1, 1; the middle one is not used, since make_video_client_sink() returns
        // early for an endpoint without video.
        _video_sources.push_back(video_source);
        video_source += _metadata.num_video_streams(k) > 0 ? 1 : 0;
    }
    const frame_context_t<texture_reference_t>& frame_context = context;
    for (std::size_t i = 0; i < n; ++i) {
        TRACE2(boost::format("making decoder %s/%s") % i % n);
        // The first value is 0 for streams below `unflagged_stream_count` and 1 from there on:
        // with a count of 2, four streams get 0, 0, 1, 1.
        const decoder_config_t decoder_config{i >= config.unflagged_stream_count ? 1u : 0u, 20,
                                              config.frames_after, config.frames_before};
        if (makers.video)
            _decoders.push_back(makers.video(frame_context, decoder_config, 10));
        else
            _decoders.push_back(make_video_stream_decoder(
                core_video_texture_cache_t::make(frame_context, true), decoder_config, 10));
        // Checked before a thread exists, as the decoding threads and consumer sinks use the
        // pointer without a test.
        if (!_decoders.back())
            throw std::runtime_error("no video decoder made");
    }
    if (_metadata.has_audio) {
        _audio_decoder = makers.audio ? makers.audio() : make_audio_stream_decoder();
        if (!_audio_decoder)
            throw std::runtime_error("no audio decoder made");
    }
    // The threads start last because they use `_decoders` and `_merger` at once; `_decoders` must
    // not grow from here on. A constructor that throws does not run its own destructor, so stop()
    // would not be reached and the jthread members would join threads still waiting.
    try {
        for (std::size_t i = 0; i < n; ++i)
            _decoder_threads.emplace_back([this, i] { run_decoding_thread(i); });
        _io_pool = std::make_unique<io_context_pool_t>(_metadata.rtsp_endpoints.size());
    } catch (...) {
        // The threads started wait in their decoders: end those before they are joined.
        _merger.shutdown();
        for (auto& decoder : _decoders)
            decoder->shutdown();
        throw;
    }
    _clients.resize(_metadata.rtsp_endpoints.size());
    _last_error_log = std::make_unique<std::atomic<std::int64_t>[]>(_clients.size());
    // The lowest value marks an endpoint that has logged nothing yet. log_consumer_error() tests
    // for it before it subtracts, since the difference to it would overflow.
    for (std::size_t k = 0; k < _clients.size(); ++k)
        _last_error_log[k] = std::numeric_limits<std::int64_t>::min();
}

// An exception leaving a destructor would end the process, so failures are logged instead. After
// an explicit stop() the call here returns at once.
live_stream_decoder_t::~live_stream_decoder_t() {
    try {
        stop();
    } catch (const std::exception& e) {
        log_message(boost::format("live stream decoder: stopping failed: %s") % e.what());
    } catch (...) {
        log_message("live stream decoder: stopping failed");
    }
}

// An endpoint goes by its first stream, whose name is also the path its client connects to. at(0)
// throws for an endpoint without streams.
const std::string& live_stream_decoder_t::endpoint_name(std::size_t endpoint) const {
    return _metadata.rtsp_endpoints.at(endpoint).streams.at(0).name;
}

// Builds everything a client's callbacks reach before the first client runs. Sinks are appended in
// endpoint order, which makes a sink's position equal to its global stream number.
void live_stream_decoder_t::start() {
    std::vector<consumer_sink_t> sinks;
    for (std::size_t k = 0; k < _metadata.rtsp_endpoints.size(); ++k) {
        TRACE2(boost::format("endpoint %s") % endpoint_name(k));
        for (auto& sink : make_video_consumer_sinks(k))
            sinks.push_back(std::move(sink));
        // One timer per endpoint lets reconnects be pending side by side. The vector is complete
        // before a client can fail, so on_client_failure() can index it from I/O threads while it
        // no longer changes.
        _reconnect_timers.push_back(
            std::make_unique<deadline_timer_t>(_io_pool->get_io_context().get_executor()));
    }
    // Made before the consumer, which takes its callbacks from it.
    if (_log_paths.video_stats_path && !_video_stats)
        _video_stats = std::make_unique<my_rtsp::rtsp_stats_out_t>(*_log_paths.video_stats_path);
    _video_consumer = std::make_unique<my_rtsp::rtsp_consumer_t>(
        _metadata.num_video_endpoints(), std::move(sinks), packetizer_config("video", kind_t::video),
        _video_stats ? _video_stats->callbacks() : my_rtsp::rtsp_consumer_t::callbacks_t{},
        my_rtsp::rtsp_consumer_settings_t{true, _metadata.merge_mode, 10});
    if (_audio_decoder) {
        if (_log_paths.audio_stats_path && !_audio_stats)
            _audio_stats = std::make_unique<my_rtsp::rtsp_stats_out_t>(*_log_paths.audio_stats_path);
        // Has a single source, number 0, whichever endpoint carries the audio, and no merge mode.
        _audio_consumer = std::make_unique<my_rtsp::rtsp_consumer_t>(
            1, std::vector<consumer_sink_t>{make_audio_consumer_sink()},
            packetizer_config("audio", kind_t::audio),
            _audio_stats ? _audio_stats->callbacks() : my_rtsp::rtsp_consumer_t::callbacks_t{},
            my_rtsp::rtsp_consumer_settings_t{true, std::nullopt, 10});
    }
    // Comes last: from the first run() on, announcements and failures can arrive on I/O threads
    // while this loop is still going.
    for (std::size_t k = 0; k < _clients.size(); ++k)
        start_client(k);
}

// Serves both the first start, when the slot is empty, and the reconnects, when it holds the
// failed client. The lock is taken twice, with the close of the old client in between.
void live_stream_decoder_t::start_client(std::size_t endpoint) {
    std::shared_ptr<my_rtsp::websocket_client_t> old;
    {
        std::lock_guard lock(_mutex);
        if (_stopped.load())
            return;
        (void)_metadata.rtsp_endpoints.at(endpoint);
        // The client leaves its slot under the same lock that adds its losses to the retained sum,
        // so a concurrent total counts them once, neither twice nor not at all.
        old = std::move(_clients.at(endpoint));
        if (old)
            _retained_lost_packets += old->total_lost_packets();
    }
    // Closed without the lock: a close waits for the client's callbacks, which take it.
    if (old)
        old->close();
    // stop() may have run while the lock was free, so the flag is tested again; otherwise a client
    // could start after stop() had passed its slot.
    std::lock_guard lock(_mutex);
    if (_stopped.load())
        return;
    const auto& description = _metadata.rtsp_endpoints.at(endpoint);
    auto& slot = _clients.at(endpoint);
    TRACE2(boost::format("starting client %s/%s") % endpoint % description.streams.at(0).name);
    auto& context = _io_pool->get_io_context();
    const auto config = _server_config / url_t::path_t{"rtsp", "cameras", description.streams.at(0).name};
    // Weak: a handler stranded in a stopped I/O context must not keep the decoder alive.
    const std::weak_ptr<live_stream_decoder_t> weak = weak_from_this();
    // The locked pointer holds the decoder for the length of the call. With the decoder gone, the
    // announcement gets an empty sink.
    auto on_announce = [weak, endpoint](const my_rtsp::sdp_t& sdp) -> packet_sink_t {
        if (auto self = weak.lock())
            return self->announce(endpoint, sdp);
        return {};
    };
    auto on_failure = [weak, endpoint](const std::string& text) {
        if (auto self = weak.lock())
            self->on_client_failure(endpoint, text);
    };
    // Stored and run with the lock still held. stop() sets its flag under the same lock, so it
    // either comes first and prevents the start, or finds this client in the slot and closes it.
    slot = std::make_shared<my_rtsp::websocket_client_t>(context, config, std::move(on_announce),
                                                         std::move(on_failure), std::nullopt, false);
    slot->run();
}

// Counts the failure even while stopping, then arms the endpoint's timer. A new client that fails
// comes back here, so the attempts go on at one-second pauses until stop().
void live_stream_decoder_t::on_client_failure(std::size_t endpoint, const std::string& text) {
    _network_issues.fetch_add(1);
    if (_stopped.load()) {
        log_message(
            boost::format("websocket client for stream %s failed: %s, stop requestred, not reconnecting...") %
            endpoint_name(endpoint) % text);
        return;
    }
    log_message(boost::format("websocket client for stream %s failed: %s, reconnecting in 1s...") %
                endpoint_name(endpoint) % text);
    const std::weak_ptr<live_stream_decoder_t> weak = weak_from_this();
    // The restart goes through the timer and not a direct call: start_client() closes the old
    // client, and that close would wait for the very callback running here.
    _reconnect_timers.at(endpoint)->execute_after(boost::posix_time::seconds(1), [weak, endpoint] {
        if (auto self = weak.lock())
            self->start_client(endpoint);
    });
}

// The order matters. Threads must be released from their waits before they are joined, and the
// sources of packets must end before the consumers that take them.
void live_stream_decoder_t::stop() {
    TRACE2("");
    {
        std::lock_guard lock(_mutex);
        // The first caller does the work; a later one returns at once, even if the first has not
        // finished.
        if (_stopped.exchange(true)) {
            TRACE2("already stopped");
            return;
        }
    }
    // First, because a decoding thread may be in push(): a merger that is shut down refuses the
    // frame, which ends that thread's loop. Shutting down the decoders next releases the threads
    // inside decode().
    _merger.shutdown();
    TRACE2("merger shut down");
    for (auto& decoder : _decoders)
        decoder->shutdown();
    if (_audio_decoder)
        _audio_decoder->shutdown();
    TRACE2("decoders shut down");
    // Destroying a jthread joins it, so this returns once the decoding threads have left their
    // loops.
    while (!_decoder_threads.empty())
        _decoder_threads.pop_back();
    TRACE2("decoder threads shut down");
    // No client is started once `_stopped` is set, so the slots are read without the lock.
    for (auto& client : _clients) {
        if (client)
            client->close();
    }
    TRACE2("clients closed");
    // Follows the clients, whose failure callbacks are what arms the timers. A restart that is
    // already running finds `_stopped` set and returns.
    for (auto& timer : _reconnect_timers)
        timer->cancel();
    if (_io_pool)
        _io_pool->stop();
    TRACE2("network threads stopped");
    // By now the clients are closed and the I/O threads stopped, so no client sink pushes into the
    // consumers any more.
    if (_video_consumer)
        _video_consumer->stop();
    if (_audio_consumer)
        _audio_consumer->stop();
    TRACE2("consumers stopped");
}

// Client sinks.

live_stream_decoder_t::packet_sink_t live_stream_decoder_t::announce(std::size_t endpoint,
                                                                     const my_rtsp::sdp_t& description) {
    // Runs for the first connection and again after a reconnect, so the consumers are given the
    // medium of the new description each time.
    auto video = make_video_client_sink(endpoint, description);
    std::optional<packet_sink_t> audio;
    if (_audio_decoder && _metadata.has_audio_stream(endpoint))
        audio = make_audio_client_sink(endpoint, description);
    if (video && audio) {
        TRACE2("audio/video sink");
        packet_sink_t both;
        // Both sinks see the whole batch and need no dispatch: each drops packets whose stream
        // index is not its own medium's.
        both.on_packets = [video = std::move(video->on_packets),
                           audio = std::move(audio->on_packets)](const auto& frame) {
            video(frame);
            audio(frame);
        };
        return both;
    }
    if (audio) {
        TRACE2("audio sink");
        return *audio;
    }
    TRACE2("video sink");
    // Reached with neither sink: the endpoint has no wanted video or describes none in a known
    // codec, and audio is not taken from it.
    if (!video)
        throw std::runtime_error("optional");
    return *video;
}

std::optional<live_stream_decoder_t::packet_sink_t>
live_stream_decoder_t::make_video_client_sink(std::size_t endpoint, const my_rtsp::sdp_t& description) {
    // An endpoint without wanted video has no source stream in the video consumer.
    if (_metadata.num_video_streams(endpoint) == 0)
        return std::nullopt;
    const auto& media = description.media();
    // Goes by codec name and takes the first match; further video media of the same description
    // are passed over.
    const auto found = std::find_if(media.begin(), media.end(), [](const auto& medium) {
        return boost::algorithm::iequals(medium.codec_name, "H264") ||
               boost::algorithm::iequals(medium.codec_name, "H265");
    });
    if (found == media.end())
        return std::nullopt;
    TRACE2(boost::format("found video medium: %s") % nlohmann::json(*found).dump());
    const auto source = _video_sources.at(endpoint);
    // Pushed before the sink is returned, so the consumer knows the medium ahead of its first
    // packet. The number is the position among endpoints with video, not the endpoint's own.
    _video_consumer->push(*found, source);
    const auto m = static_cast<std::size_t>(found - media.begin());
    const auto timebase = found->timebase;
    packet_sink_t sink;
    // The client is closed before the decoder goes, and calls no sink after its close.
    sink.on_packets = [this, m, timebase, endpoint,
                       source](std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>> packets) {
        // `m` is the medium's position in the description. The first packet's index speaks for the
        // whole batch, and an empty batch must go before front() is read.
        if (!packets || packets->empty() || packets->front().stream_index != m)
            return;
        TRACE2(boost::format("video packet from %s/%s time %1.3f") % endpoint % m %
               (static_cast<double>(packets->front().header.timestamp) / timebase));
        // Caught here so that an error costs one batch and does not unwind into the client that
        // calls the sink.
        try {
            _video_consumer->push(std::move(packets), source);
        } catch (const std::exception& e) {
            log_consumer_error(endpoint, "video", e.what());
        }
    };
    return sink;
}

live_stream_decoder_t::packet_sink_t
live_stream_decoder_t::make_audio_client_sink(std::size_t endpoint, const my_rtsp::sdp_t& description) {
    const auto& media = description.media();
    const auto found = std::find_if(media.begin(), media.end(),
                                    [](const auto& medium) { return medium.kind == kind_t::audio; });
    // Throws where the video sink would return nothing: announce() asks for audio only from an
    // endpoint whose metadata lists an audio stream.
    if (found == media.end())
        throw std::runtime_error("no audio medium found");
    TRACE2(boost::format("found audio medium: %s") % nlohmann::json(*found).dump());
    _audio_consumer->push(*found, 0);
    const auto m = static_cast<std::size_t>(found - media.begin());
    const auto timebase = found->timebase;
    packet_sink_t sink;
    sink.on_packets = [this, m, timebase,
                       endpoint](std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>> packets) {
        if (!packets || packets->empty() || packets->front().stream_index != m)
            return;
        TRACE2(boost::format("audio packet from %s time %1.3f has ntp %s") % m %
               (static_cast<double>(packets->front().header.timestamp) / timebase) %
               (packets->front().ntp_timestamp ? 1 : 0));
        try {
            _audio_consumer->push(std::move(packets), 0);
        } catch (const std::exception& e) {
            log_consumer_error(endpoint, "audio", e.what());
        }
    };
    return sink;
}

// Limits the log without a lock. After a message at 5000000 us, an error at 5400000 is left out
// and one at 6000000 is logged. Video and audio of an endpoint share the entry, so one kind can
// hold back the other's message.
void live_stream_decoder_t::log_consumer_error(std::size_t endpoint, const char* kind,
                                               const std::string& text) {
    const auto now = steady_now_us();
    auto& last = _last_error_log[endpoint];
    auto previous = last.load();
    if (previous != std::numeric_limits<std::int64_t>::min() && now - previous < 1000000)
        return;
    // Of several threads that read the same previous time, one succeeds in replacing it and logs.
    // The strong form does not fail spuriously, which would lose the message.
    if (!last.compare_exchange_strong(previous, now))
        return;
    log_message(boost::format("stream %s: %s packets dropped: %s") % endpoint_name(endpoint) % kind % text);
}

// Consumer sinks and decoding threads.

std::vector<live_stream_decoder_t::consumer_sink_t>
live_stream_decoder_t::make_video_consumer_sinks(std::size_t endpoint) {
    std::vector<consumer_sink_t> sinks;
    const auto [first, last] = stream_indices(endpoint);
    for (std::size_t i = first; i < last; ++i) {
        consumer_sink_t sink;
        // `i` is the global stream number, captured by value, so medium and frames of one sink
        // reach the same decoder.
        sink.on_medium = [this, i](my_rtsp::sdp_t::medium_t medium) { _decoders.at(i)->push(medium); };
        sink.on_frame = [this, i](std::optional<my_rtsp::raw_media_frame_t> frame) {
            on_video_frame(i, std::move(frame));
        };
        sinks.push_back(std::move(sink));
    }
    return sinks;
}

void live_stream_decoder_t::on_video_frame(std::size_t i, std::optional<my_rtsp::raw_media_frame_t> frame) {
    const auto n = _decoders.size();
    // An absent frame marks the end of the stream. Shutting down the decoder lets its thread leave
    // decode() and then close its merger input.
    if (!frame) {
        log_message(boost::format("shutting down decoder %s/%s") % i % n);
        _decoders.at(i)->shutdown();
        return;
    }
    // Comes before the timing is recorded and the frame pushed, so both carry the rewritten sender
    // time the merger aligns by.
    fix_ntp_time(frame->timing, _video_start_times.at(i));
    TRACE2(boost::format("stream %s ntp %s wall %s pre-decoder latency %.2fs") % i %
           time_text(frame->timing.ntp_time) % time_text(frame->timing.wall_time) %
           frame->timing.describe_latency());
    // Recorded ahead of the push, which moves the frame away; the entry therefore also covers a
    // frame the decoder then refuses.
    update_stream_timing(i, stream_stage_t::pre_decoder, frame->timing);
    if (!_decoders.at(i)->push(std::move(*frame), false)) {
        _frames_dropped.fetch_add(1);
        log_message(boost::format("dropping packet into decoder %s/%s") % i % n);
    }
}

live_stream_decoder_t::consumer_sink_t live_stream_decoder_t::make_audio_consumer_sink() {
    consumer_sink_t sink;
    sink.on_medium = [this](my_rtsp::sdp_t::medium_t medium) {
        // Raw AAC frames carry no header of their own, which the decoder finds the format by.
        const auto config = medium.format_parameters.find("config");
        // Parsed before the medium reaches the decoder, so malformed text throws first. Other
        // codecs leave `_aac_config` untouched, and without it on_audio_frame() passes blocks on
        // as they are.
        if (boost::algorithm::iequals(medium.codec_name, "MPEG4-GENERIC") &&
            config != medium.format_parameters.end())
            _aac_config = hex_bytes(config->second);
        _audio_decoder->push(medium);
    };
    sink.on_frame = [this](std::optional<my_rtsp::raw_media_frame_t> frame) {
        on_audio_frame(std::move(frame));
    };
    return sink;
}

void live_stream_decoder_t::on_audio_frame(std::optional<my_rtsp::raw_media_frame_t> frame) {
    if (!frame) {
        _audio_decoder->shutdown();
        return;
    }
    fix_ntp_time(frame->timing, _audio_start_times);
    if (_aac_config) {
        // An ADTS header states the length of its frame, so one header cannot serve several
        // blocks: each gets its own, made from the size of the bare block and placed in front of
        // it.
        for (auto& block : frame->nal_units) {
            auto framed = make_adts_header(*_aac_config, block.size());
            framed.insert(framed.end(), block.begin(), block.end());
            block = std::move(framed);
        }
    }
    _audio_decoder->push(*frame, true);
    bool first = false;
    {
        // Set after the push, so a render thread that sees the flag finds a frame already in the
        // decoder. The mutex keeps the change from falling between the waiter's test and its
        // sleep; the notification follows once, after the unlock.
        std::lock_guard lock(_audio_mutex);
        first = !_audio_pushed;
        _audio_pushed = true;
    }
    if (first)
        _audio_arrived.notify_all();
}

// The body of one stream's thread: decode, record the timing, hand over to the merger. An
// exception must not leave it, as that would end the process.
void live_stream_decoder_t::run_decoding_thread(std::size_t i) {
    try {
        for (;;) {
            auto decoded = textured_frame<texture_reference_t>(_decoders.at(i)->decode());
            if (decoded && *decoded) {
                const auto& timing = (*decoded)->timing();
                // Read before the push below moves the frame into the merger.
                update_stream_timing(i, stream_stage_t::pre_merger, timing);
                if (timing.ntp_time)
                    TRACE2(boost::format("stream %s pre-merger latency %s") % i % timing.describe_latency());
            }
            // Three ways end the loop: the decoder has no more to give, it gives an empty frame,
            // or the merger refuses the push after its shutdown.
            if (!decoded || !*decoded || !_merger.push(i, std::move(*decoded))) {
                TRACE2("merger shut down push");
                break;
            }
        }
    } catch (const std::exception& e) {
        log_message(boost::format("decoder failed: %s") % e.what());
    }
    TRACE2(boost::format("shutting down merger input %s/%s") % i % _merger.num_streams());
    // Reached however the loop ended, a caught exception included. It closes this stream's input
    // alone, telling the merger to expect nothing more from it.
    _merger.shutdown(i);
    TRACE2(boost::format("stopped decoder %s/%s") % i % _merger.num_streams());
}

// I/O threads write one stage and decoding threads the other, both under `_mutex`. Just the latest
// timing of a stage is kept.
void live_stream_decoder_t::update_stream_timing(std::size_t stream, stream_stage_t stage,
                                                 const my_rtsp::timing_t& timing) {
    std::lock_guard lock(_mutex);
    auto& entry = _timings.at(stream);
    (stage == stream_stage_t::pre_decoder ? entry.pre_decoder : entry.pre_merger) = timing;
}

std::vector<live_stream_decoder_t::stream_timing_t> live_stream_decoder_t::get_stream_timings() const {
    std::lock_guard lock(_mutex);
    return _timings;
}

std::uint64_t live_stream_decoder_t::num_network_issues() const {
    std::lock_guard lock(_mutex);
    return unsafe_network_issues();
}

// Adds failures, losses of replaced clients and losses of current ones: 2 failures, 30 retained
// and clients at 5 and 0 give 37. A slot is empty while its client is being replaced and is passed
// over.
std::uint64_t live_stream_decoder_t::unsafe_network_issues() const {
    auto total = _network_issues.load() + _retained_lost_packets;
    for (const auto& client : _clients) {
        if (client)
            total += client->total_lost_packets();
    }
    return total;
}

void live_stream_decoder_t::get_health(health_t& into) const {
    std::lock_guard lock(_mutex);
    into.timings = _timings;
    // Calls the variant without a lock, since num_network_issues() would lock `_mutex` a second
    // time on this thread, which a std::mutex does not allow.
    into.network_issues = unsafe_network_issues();
    into.frames_dropped = _frames_dropped.load();
}

// Frames.

bool live_stream_decoder_t::audio_started() {
    // Once true it stays true, so later calls cost neither lock nor wait. The flag is unguarded
    // because the render thread alone uses it.
    if (_audio_ready)
        return true;
    std::unique_lock lock(_audio_mutex);
    // Long enough for a decoder that has just had its first frame to know its format, short
    // enough not to hold a display refresh; until then its decode would wait.
    _audio_ready = _audio_arrived.wait_for(lock, std::chrono::milliseconds(4), [this] {
        return _audio_pushed && _audio_decoder->try_get_format().has_value();
    });
    return _audio_ready;
}

std::optional<live_stream_decoder_t::frame_t>
live_stream_decoder_t::next_video_frame(std::chrono::microseconds step, bool block,
                                        std::chrono::microseconds offset) {
    // An empty answer from the merger is passed on as it is. The audio member stays empty for
    // next_frame() to fill.
    auto merged = _merger.pop(step, block, offset);
    if (!merged)
        return std::nullopt;
    return frame_t{merged->time, std::move(merged->frames), std::nullopt};
}

std::optional<live_stream_decoder_t::frame_t>
live_stream_decoder_t::next_frame(std::chrono::microseconds step, bool block,
                                  std::chrono::microseconds offset) {
    // Tested before the merger is popped, so no video set is taken out and lost while audio is
    // still starting.
    if (_audio_decoder && !audio_started())
        return std::nullopt;
    auto frame = next_video_frame(step, block, offset);
    if (!frame || !_audio_decoder)
        return frame;
    // Video leads: audio is asked for at the time of the popped set, and a set for which none
    // comes is not handed out.
    auto audio = _audio_decoder->decode(frame->time);
    if (!audio)
        return std::nullopt;
    frame->audio = std::move(audio);
    return frame;
}

std::optional<live_stream_decoder_t::system_time_t> live_stream_decoder_t::stream_head() const {
    // The consumer is built in start(), so before that there is no head to report.
    if (!_video_consumer)
        return std::nullopt;
    return _video_consumer->earliest_stream_head();
}

} // namespace korvane
