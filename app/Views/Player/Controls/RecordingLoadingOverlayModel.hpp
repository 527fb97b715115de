#pragma once

// The card shown while a recording opens: the playlists step, then the video step with the
// download bandwidth, then both done for one second. It follows changes of the session player's
// loading state only: the state it is created with (or that QML assigns before the component is
// complete) never starts the one-second display. Each change to ready shows its own full second;
// a newer change cancels an older pending reset. Main thread only. QML's RecordingLoadingOverlay
// draws it.

#include "Classes/SessionPlayer.hpp"
#include "platform/dispatch/main_queue.hpp"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>

class RecordingLoadingOverlayModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(qint64 loading_state READ loading_state WRITE set_loading_state NOTIFY changed)
    Q_PROPERTY(float bandwidth_mbps READ bandwidth_mbps WRITE set_bandwidth_mbps NOTIFY changed)
    Q_PROPERTY(bool shows_completion READ shows_completion NOTIFY changed)
    Q_PROPERTY(bool card_visible READ card_visible NOTIFY changed)
    Q_PROPERTY(bool playlists_done READ playlists_done NOTIFY changed)
    Q_PROPERTY(bool playlists_active READ playlists_active NOTIFY changed)
    Q_PROPERTY(bool video_done READ video_done NOTIFY changed)
    Q_PROPERTY(bool video_active READ video_active NOTIFY changed)
    Q_PROPERTY(QString video_detail READ video_detail NOTIFY changed)

public:
    // The session player's loading states as the card reads them.
    enum State : qint64 {
        initial = 0,
        manifest_received = 1,
        waiting_for_video = 2,
        ready = 3,
        destroyed = 4
    };
    static constexpr platform::main_queue_t::duration_t completion_shown{1000};

    struct config_t {
        // Default: the Qt main queue.
        platform::main_queue_t* queue = nullptr;
        qint64 loading_state = SessionPlayer::initial;
        float bandwidth_mbps = 0;
        bool shows_completion = false;
    };

    // For QML: complete once the component is.
    explicit RecordingLoadingOverlayModel(QObject* parent = nullptr);
    // Complete at once.
    explicit RecordingLoadingOverlayModel(config_t config, QObject* parent = nullptr);
    ~RecordingLoadingOverlayModel() override;

    void classBegin() override { _complete = false; }
    void componentComplete() override { _complete = true; }

    qint64 loading_state() const { return _loading_state; }
    void set_loading_state(qint64 state);
    float bandwidth_mbps() const { return _bandwidth_mbps; }
    void set_bandwidth_mbps(float mbps);
    bool shows_completion() const { return _shows_completion; }

    bool card_visible() const { return _loading_state < SessionPlayer::ready || _shows_completion; }
    bool playlists_done() const {
        return _loading_state == SessionPlayer::waiting_for_video || _loading_state == SessionPlayer::ready;
    }
    bool playlists_active() const { return !playlists_done(); }
    bool video_done() const { return _loading_state == SessionPlayer::ready; }
    bool video_active() const { return _loading_state == SessionPlayer::waiting_for_video; }
    // "12.3 Mbps" while the video is fetched faster than 0.01 Mbps; else empty.
    QString video_detail() const;

Q_SIGNALS:
    void changed();

private:
    platform::main_queue_t& _queue;
    platform::main_queue_t::scheduled_t _reset;
    bool _complete = true;
    qint64 _loading_state = SessionPlayer::initial;
    float _bandwidth_mbps = 0;
    bool _shows_completion = false;
};
