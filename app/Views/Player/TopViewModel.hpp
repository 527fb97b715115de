#pragma once

// The top bar's state over the application state and the open session: which controls are
// present, the title, the other live sessions of the site, the number of PTZ cameras (inline
// up to two, a drop-down from three) and the two drop-down flags, of which at most one is set.
// Both drop-down buttons close the player's open dialog first. Main thread only.

#include "app/Classes/Session.hpp"
#include "app/Views/Player/OpenPlayer.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class TopViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool shows_live_session_switcher READ shows_live_session_switcher NOTIFY changed)
    Q_PROPERTY(bool shows_ptz_selector READ shows_ptz_selector NOTIFY changed)
    // At most two PTZ views: the list sits in the bar; more: behind the "PTZ Controls" button.
    Q_PROPERTY(bool ptz_inline READ ptz_inline NOTIFY changed)
    Q_PROPERTY(bool shows_track_stop READ shows_track_stop NOTIFY changed)
    // The spinner and the buffer bar.
    Q_PROPERTY(bool has_player READ has_player NOTIFY changed)
    Q_PROPERTY(bool is_buffering READ is_buffering NOTIFY changed)
    // "name (court)" texts of `other_sessions`, in order.
    Q_PROPERTY(QStringList other_session_labels READ other_session_labels NOTIFY changed)
    Q_PROPERTY(bool is_live_session_selector_shown READ is_live_session_selector_shown NOTIFY changed)
    Q_PROPERTY(bool is_ptz_selector_shown READ is_ptz_selector_shown NOTIFY changed)

public:
    using QObject::QObject;

    struct inputs_t {
        bool has_player = false;
        bool has_recording = false;
        bool is_live = false;
        bool is_readonly = false;
        int active_sessions = 0;
        bool is_tracking = false;
    };
    struct presence_t {
        bool live_session_switcher = false;
        bool ptz_selector = false;
        bool track_stop = false;
        bool spinner_and_buffer_bar = false;
        friend bool operator==(const presence_t&, const presence_t&) = default;
    };
    static presence_t presence_for(const inputs_t& state);
    // The active sessions other than the open recording, its id compared in lower case; none
    // without an open recording or without its id.
    static QList<Session> other_sessions(const QList<Session>& active, bool has_recording,
                                         const QString& recording_id);

    Q_INVOKABLE void close();
    Q_INVOKABLE void toggle_live_session_selector();
    Q_INVOKABLE void toggle_ptz_selector();
    Q_INVOKABLE void choose_session(int index);
    // A camera of the PTZ list was chosen.
    Q_INVOKABLE void ptz_chosen();
    Q_INVOKABLE void stop_track();

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QString title() const { return _title; }
    bool shows_live_session_switcher() const { return _presence.live_session_switcher; }
    bool shows_ptz_selector() const { return _presence.ptz_selector; }
    bool ptz_inline() const { return _ptz_views <= 2; }
    bool shows_track_stop() const { return _presence.track_stop; }
    bool has_player() const { return _presence.spinner_and_buffer_bar; }
    bool is_buffering() const { return _open.player() && _open.player()->is_buffering(); }
    QStringList other_session_labels() const;
    bool is_live_session_selector_shown() const { return _is_live_session_selector_shown; }
    bool is_ptz_selector_shown() const { return _is_ptz_selector_shown; }

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_player();
    void refresh();
    bool is_tracking() const;

    presence_t _presence;
    QString _title;
    int _ptz_views = 0;
    QList<Session> _other_sessions;
    bool _is_live_session_selector_shown = false;
    bool _is_ptz_selector_shown = false;
    // Declared last: its callbacks reach the members above.
    OpenPlayer _open{this, [this] { follow_player(); }};
};
