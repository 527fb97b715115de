#pragma once

// The joystick-track dialog: each time it is shown, the tracks of the view on screen that can be
// resumed (no sensor tracks, by friendly name descending) and the picker's labels; "Create" posts
// a new tracking stream of the recording and, once the site answers with the created stream,
// starts recording joystick data into it and closes; "Resume" starts an existing one without a
// request. "Create" stays disabled while its request is out, so a double click creates one track;
// an answer of none (transport error, failure status) leaves the dialog open and enables it
// again. Main thread only.

#include "app/Views/Player/OpenPlayer.hpp"

#include "Classes/Track.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <optional>
#include <vector>

class JoystickTrackDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QStringList dropdown_labels READ dropdown_labels NOTIFY changed)
    Q_PROPERTY(int selected_index READ selected_index WRITE set_selected_index NOTIFY changed)
    Q_PROPERTY(QString new_track_friendly_name READ new_track_friendly_name WRITE set_new_track_friendly_name
                   NOTIFY changed)
    Q_PROPERTY(bool create_enabled READ create_enabled NOTIFY changed)
    Q_PROPERTY(bool picker_enabled READ picker_enabled NOTIFY changed)
    Q_PROPERTY(bool resume_enabled READ resume_enabled NOTIFY changed)
    Q_PROPERTY(bool is_creating READ is_creating NOTIFY changed)

public:
    using QObject::QObject;

    // The tracks of that view (absent ids equal), sensors left out, by friendly name descending
    // and stable.
    static std::vector<Track> tracks_for_view(const std::vector<Track>& streams,
                                              const std::optional<QString>& view_id);
    static QStringList labels_for(const std::vector<Track>& tracks);
    static QString trimmed_name(const QString& text);
    // The new tracking stream's body.
    static QVariantMap new_stream(const QUuid& id, const QString& friendly_name, const QUuid& view_id);

    // Reads the tracks and labels afresh, as each showing does.
    Q_INVOKABLE void load();
    Q_INVOKABLE void create();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void cancel();

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QStringList dropdown_labels() const { return _labels; }
    int selected_index() const { return _selected_index; }
    void set_selected_index(int index);
    QString new_track_friendly_name() const { return _name; }
    void set_new_track_friendly_name(const QString& name);
    bool create_enabled() const { return !_creating && !trimmed_name(_name).isEmpty(); }
    bool picker_enabled() const { return !_tracks.empty(); }
    bool resume_enabled() const { return !_tracks.empty() && _selected_index != 0; }
    bool is_creating() const { return _creating; }

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_player();
    void shown_changed();
    void start_and_close(const QUuid& id, const QString& name);

    std::vector<Track> _tracks;
    QStringList _labels;
    int _selected_index = 0;
    QString _name;
    bool _creating = false;
    // Counts the requests sent: an answer meant for an earlier showing starts nothing.
    quint64 _request = 0;
    // Declared last: its callbacks reach the members above.
    OpenPlayer _open{this, [this] { follow_player(); }};
};
