/*
 * Derives the card's flags and text from a stored loading state and bandwidth. Only the completion
 * flag is state of its own, set on a change to ready and cleared by a delayed callback, so a
 * single changed() serves every property.
 */
#include "app/Views/Player/Controls/RecordingLoadingOverlayModel.hpp"

#include <QPointer>

RecordingLoadingOverlayModel::RecordingLoadingOverlayModel(QObject* parent)
    : RecordingLoadingOverlayModel(config_t{}, parent) {}

RecordingLoadingOverlayModel::RecordingLoadingOverlayModel(config_t config, QObject* parent)
    : QObject(parent), _queue(config.queue ? *config.queue : platform::qt_main_queue_t::shared()),
      _loading_state(config.loading_state), _bandwidth_mbps(config.bandwidth_mbps),
      _shows_completion(config.shows_completion) {}

RecordingLoadingOverlayModel::~RecordingLoadingOverlayModel() {
    _reset.cancel();
}

void RecordingLoadingOverlayModel::set_loading_state(qint64 state) {
    const bool is_change = state != _loading_state;
    _loading_state = state;
    if (_complete && is_change) {
        _reset.cancel();
        // A move away from ready must clear the flag here, because the reset that would have
        // cleared it has just been cancelled.
        _shows_completion = state == SessionPlayer::ready;
        if (state == SessionPlayer::ready) {
            QPointer<RecordingLoadingOverlayModel> self(this);
            _reset = _queue.after(completion_shown, [self] {
                if (!self)
                    return;
                self->_shows_completion = false;
                Q_EMIT self->changed();
            });
        }
    }
    Q_EMIT changed();
}

void RecordingLoadingOverlayModel::set_bandwidth_mbps(float mbps) {
    _bandwidth_mbps = mbps;
    Q_EMIT changed();
}

QString RecordingLoadingOverlayModel::video_detail() const {
    // The negated comparison makes a NaN bandwidth give the empty text too; 0.02 passes and reads
    // "0.0 Mbps".
    if (_loading_state != SessionPlayer::waiting_for_video || !(_bandwidth_mbps > 0.01f))
        return {};
    return QString::asprintf("%.1f Mbps", double(_bandwidth_mbps));
}

#include "moc_RecordingLoadingOverlayModel.cpp"
