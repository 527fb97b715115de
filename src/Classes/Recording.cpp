#include "Classes/Recording.hpp"

Recording Recording::recordingWithSchema(const korvane::schemas::local_recording_t& schema) {
    Recording recording;
    recording._schema = std::make_shared<const korvane::schemas::local_recording_t>(schema);
    return recording;
}

const korvane::schemas::local_recording_t& Recording::schema() const {
    static const korvane::schemas::local_recording_t empty;
    return _schema ? *_schema : empty;
}
