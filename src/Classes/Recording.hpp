#pragma once

// A recording as the user interface sees it: a shared, unchanging copy of the manifest, read from
// any thread. A default-made Recording holds none. Its lists are made afresh on every call.

#include "Classes/KorvaneAudioStream.hpp"
#include "Classes/KorvaneView.hpp"
#include "Classes/Track.hpp"

#include "schemas/local_recording.hpp"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SitesMonitor;

class Recording {
public:
    // Exactly one of the two is set.
    using completion_t = std::function<void(std::optional<Recording>, std::optional<QString>)>;
    // Hands a task to the main thread.
    using main_post_t = std::function<void(std::function<void()>)>;

    Recording() = default;

    static Recording recordingWithSchema(const korvane::schemas::local_recording_t& schema);

    // Fetches the recording's manifest from the site once the site has a server and a token,
    // retrying after transport failures. A recording comes on the main thread; an error text
    // (an HTTP error, an unreadable manifest, one without video streams, a missing id) at once,
    // on whatever thread found it. The fetch lives until its outcome, whoever holds the answer;
    // the answer cancels it: afterwards the completion does not run, and the fetch is released.
    static std::function<void()> fetchRecording(const std::optional<QUuid>& recording_id,
                                                SitesMonitor& monitor, const std::optional<QUuid>& site_id,
                                                completion_t completion, main_post_t post_to_main = {});

    bool isNull() const { return !_schema; }
    // An empty manifest when null.
    const korvane::schemas::local_recording_t& schema() const;
    QString title() const;
    QString courtId() const;
    // Whether the recording is still being made.
    bool isLive() const { return _schema && _schema->is_live; }
    QList<KorvaneView> views() const;
    QList<KorvaneAudioStream> audioStreams() const;
    std::vector<Track> trackingStreams() const;
    // Queues the track's new offset with the monitor's sync engine, which sends it when the site
    // answers, also after a restart. Throws on a site id that is not a UUID.
    void postOffset(float offset, const Track& track, const QString& site_id, SitesMonitor& monitor) const;
    // The manifest as JSON, indented by 2.
    QString debugDescription() const;

private:
    std::shared_ptr<const korvane::schemas::local_recording_t> _schema;
};

Q_DECLARE_METATYPE(Recording)
