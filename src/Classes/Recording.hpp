#pragma once

// A recording as the user interface sees it: a shared, unchanging copy of the manifest. A
// default-made Recording holds none.

#include "schemas/local_recording.hpp"

#include <QMetaType>

#include <memory>

class Recording {
public:
    Recording() = default;

    static Recording recordingWithSchema(const korvane::schemas::local_recording_t& schema);

    bool isNull() const { return !_schema; }
    // An empty manifest when null.
    const korvane::schemas::local_recording_t& schema() const;
    // Whether the recording is still being made.
    bool isLive() const { return _schema && _schema->is_live; }

private:
    std::shared_ptr<const korvane::schemas::local_recording_t> _schema;
};

Q_DECLARE_METATYPE(Recording)
