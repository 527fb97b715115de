/*
 * Fetches recording manifests and turns them into the values the user interface reads. A fetch is
 * shared between the fetcher's callbacks, the cancel function and the registry; whichever of them
 * takes the completion first decides the outcome and then releases the fetch through its post
 * function. The accessors further down convert the stored schema on each call and keep nothing.
 */
#include "Classes/Recording.hpp"

#include "Classes/SitesMonitor.hpp"

#include "networking/sync/recording_manifest_fetcher.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "schemas/recording_update.hpp"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

namespace {

using korvane::schemas::recording_t;
using fetcher_t = korvane::api_fetcher_t<recording_t>;

korvane::schemas::uuid_t to_uuid(const QUuid& id) {
    return korvane::schemas::uuid_t(id.toString(QUuid::WithoutBraces).toStdString());
}

// One running fetch. The fetcher's callbacks hold it weakly; the registry holds it until its
// outcome, so a fetch outlives whoever asked.
struct fetch_t {
    // Guards completion and fetcher, which the caller's thread, the callbacks and the posted
    // release all touch. The monitor and the post function are set before the fetch is shared and
    // only read afterwards.
    std::mutex mutex;
    Recording::completion_t completion;
    std::unique_ptr<fetcher_t> fetcher;
    std::shared_ptr<SitesMonitor> monitor;
    Recording::main_post_t post;
};

std::mutex registry_mutex;
// Never destroyed: a fetch still waiting at exit must not be torn down by static destruction.
std::set<std::shared_ptr<fetch_t>>& registry() {
    static auto* fetches = new std::set<std::shared_ptr<fetch_t>>;
    return *fetches;
}

// The fetcher waits for its running request when it goes, so it never goes on its own thread.
void release(const std::shared_ptr<fetch_t>& fetch) {
    // The task's own strong reference keeps the fetch alive after the registry entry is erased.
    fetch->post([fetch] {
        std::unique_ptr<fetcher_t> fetcher;
        {
            // The fetcher is moved out under the lock but destroyed outside it: its destruction
            // waits for the running request, whose callback may itself be waiting for this mutex
            // in take_completion.
            std::lock_guard lock(fetch->mutex);
            fetcher = std::move(fetch->fetcher);
        }
        fetcher.reset();
        std::lock_guard lock(registry_mutex);
        registry().erase(fetch);
    });
}

// Exchanging under the lock makes the completion a one-time token. If a cancel and an answer race,
// one gets the function and the other gets an empty one, so it runs at most once.
Recording::completion_t take_completion(fetch_t& fetch) {
    std::lock_guard lock(fetch.mutex);
    return std::exchange(fetch.completion, nullptr);
}

// The id is lower-cased, so comparisons with it need lower case too. A view without streams keeps
// the default first_stream_name.
KorvaneView make_view(const recording_t::view_t& view) {
    KorvaneView result;
    result.id = QString::fromStdString(std::string(view.id)).toLower();
    result.name = QString::fromStdString(view.name);
    if (!view.streams.empty())
        result.first_stream_name = QString::fromStdString(view.streams.front());
    result.is_ptz = view.is_ptz();
    result.is_pano = view.is_pano();
    result.icon = CameraIcon{view.icon.x, view.icon.y, view.icon.angle};
    return result;
}

KorvaneAudioStream make_audio_stream(const recording_t::audio_stream_t& stream) {
    return KorvaneAudioStream{QString::fromStdString(std::string(stream.id)),
                              QString::fromStdString(stream.name),
                              QString::fromStdString(stream.friendly_name)};
}

} // namespace

Recording Recording::recordingWithSchema(const korvane::schemas::local_recording_t& schema) {
    Recording recording;
    recording._schema = std::make_shared<const korvane::schemas::local_recording_t>(schema);
    return recording;
}

std::function<void()> Recording::fetchRecording(const std::optional<QUuid>& recording_id,
                                                SitesMonitor& monitor, const std::optional<QUuid>& site_id,
                                                completion_t completion, main_post_t post_to_main) {
    if (!post_to_main)
        post_to_main = [](std::function<void()> task) {
            platform::qt_main_queue_t::shared().async(std::move(task));
        };
    if (!recording_id || !site_id) {
        // Runs on the caller's thread before fetchRecording returns. With both ids missing, the
        // text names the recording id.
        completion(std::nullopt, recording_id ? QStringLiteral("No site to fetch the recording from.")
                                              : QStringLiteral("No recording id to fetch."));
        // Callers can call the answer without checking whether a fetch was started.
        return [] {};
    }
    auto fetch = std::make_shared<fetch_t>();
    fetch->completion = std::move(completion);
    // Keeps the monitor alive as long as the fetch. The monitor must already be owned by a
    // shared_ptr, otherwise shared_from_this throws.
    fetch->monitor = monitor.shared_from_this();
    fetch->post = std::move(post_to_main);
    {
        std::lock_guard lock(registry_mutex);
        registry().insert(fetch);
    }

    const auto id = to_uuid(*recording_id);
    // The fetch owns the fetcher and the fetcher owns its callbacks, so a strong pointer in them
    // would form a cycle that keeps all three alive.
    std::weak_ptr<fetch_t> weak = fetch;
    auto on_value = [weak, id](recording_t manifest) {
        auto fetch = weak.lock();
        if (!fetch)
            return;
        auto done = take_completion(*fetch);
        if (done) {
            if (manifest.video_streams.empty()) {
                done(std::nullopt,
                     QString::fromStdString((boost::format("Recording manifest %s is invalid.") % id).str()));
            } else {
                auto recording = recordingWithSchema(korvane::schemas::local_recording_t(manifest));
                // Posted ahead of the release below, so a queue that keeps its order delivers the
                // recording before it tears the fetcher down.
                fetch->post([done = std::move(done), recording] { done(recording, std::nullopt); });
            }
        }
        release(fetch);
    };
    auto on_error = [weak](korvane::api_error_t error) {
        auto fetch = weak.lock();
        if (!fetch)
            return;
        if (auto done = take_completion(*fetch))
            done(std::nullopt, QString::fromStdString(error.message));
        release(fetch);
    };
    auto factory = monitor.cppMonitor().subscription_factory(to_uuid(*site_id), true);
    // Built without holding the fetch's mutex, because a callback that comes at once needs that
    // mutex to take the completion.
    auto fetcher = std::make_unique<fetcher_t>(id, std::move(factory), std::move(on_value),
                                               std::move(on_error), nullptr, false);
    {
        std::lock_guard lock(fetch->mutex);
        // An outcome before this point finds no fetcher to release; it is dropped here.
        if (fetch->completion)
            fetch->fetcher = std::move(fetcher);
    }
    // Holding the answer does not keep the fetch alive. After an outcome or an earlier cancel
    // there is no completion left to take, so a further call does nothing.
    return [weak] {
        if (auto fetch = weak.lock(); fetch && take_completion(*fetch))
            release(fetch);
    };
}

// The reference points into the shared manifest and stays valid while some copy of this Recording
// holds it.
const korvane::schemas::local_recording_t& Recording::schema() const {
    static const korvane::schemas::local_recording_t empty;
    return _schema ? *_schema : empty;
}

QString Recording::title() const {
    return QString::fromStdString(schema().make_title());
}

QString Recording::courtId() const {
    return QString::fromStdString(std::string(schema().court.id));
}

QList<KorvaneView> Recording::views() const {
    QList<KorvaneView> views;
    for (const auto& view : schema().views)
        views.push_back(make_view(view));
    return views;
}

QList<KorvaneAudioStream> Recording::audioStreams() const {
    QList<KorvaneAudioStream> streams;
    for (const auto& stream : schema().audio_streams)
        streams.push_back(make_audio_stream(stream));
    return streams;
}

std::vector<Track> Recording::trackingStreams() const {
    std::vector<Track> tracks;
    for (const auto& stream : schema().tracking_streams)
        tracks.emplace_back(stream);
    return tracks;
}

// The site id is parsed first, so a malformed one throws before anything is queued.
void Recording::postOffset(float offset, const Track& track, const QString& site_id,
                           SitesMonitor& monitor) const {
    const korvane::schemas::uuid_t site(site_id.toStdString());
    korvane::schemas::recording_update_t update;
    update.id = schema().id;
    update.tracking_stream_offsets.push_back({korvane::schemas::uuid_t(track.ID()), offset});
    monitor.cppSyncEngine().update(site, update);
}

QString Recording::debugDescription() const {
    nlohmann::json json = schema();
    return QString::fromStdString(json.dump(2));
}
