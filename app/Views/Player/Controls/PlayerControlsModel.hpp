#pragma once

// The transport panel's state over the open session model: the position and duration labels,
// the play or pause glyph, and which of the camera, bird-view and tracking buttons are present,
// enabled and lit. Opening the camera or the tracking dialog closes the other; while one is open
// the other and the bird view are disabled, and while the bird view shows, both dialogs are. The
// actions go to the model's transport and dialog flags and to its player view, and do nothing
// without a model or on a disabled button. Main thread only. QML's PlayerControlsView draws it.

#include "app/Classes/Player.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class PlayerControlsModel : public QObject {
    Q_OBJECT
    // The open Player; any other object counts as none.
    Q_PROPERTY(QObject* player READ player_object WRITE set_player_object NOTIFY playerChanged)
    Q_PROPERTY(QString position_label READ position_label NOTIFY changed)
    Q_PROPERTY(QString duration_label READ duration_label NOTIFY changed)
    Q_PROPERTY(QString play_glyph READ play_glyph NOTIFY changed)
    Q_PROPERTY(bool shows_camera READ shows_camera NOTIFY changed)
    Q_PROPERTY(bool shows_birdview READ shows_birdview NOTIFY changed)
    Q_PROPERTY(bool camera_enabled READ camera_enabled NOTIFY changed)
    Q_PROPERTY(bool birdview_enabled READ birdview_enabled NOTIFY changed)
    Q_PROPERTY(bool tracking_enabled READ tracking_enabled NOTIFY changed)
    Q_PROPERTY(bool camera_lit READ camera_lit NOTIFY changed)
    Q_PROPERTY(bool birdview_lit READ birdview_lit NOTIFY changed)
    Q_PROPERTY(bool tracking_lit READ tracking_lit NOTIFY changed)

public:
    static constexpr char16_t play = 0xf04b;
    static constexpr char16_t pause = 0xf04c;
    static constexpr char16_t camera = 0xf03d;
    static constexpr char16_t birdview = 0xf5fd;
    static constexpr char16_t tracking = 0xf14e;

    explicit PlayerControlsModel(QObject* parent = nullptr);
    ~PlayerControlsModel() override;

    Player* player() const { return _player; }
    void set_player(Player* player);
    QObject* player_object() const { return _player; }
    void set_player_object(QObject* player) { set_player(qobject_cast<Player*>(player)); }

    QString position_label() const;
    QString duration_label() const;
    QString play_glyph() const;
    bool shows_camera() const;
    bool shows_birdview() const;
    bool camera_enabled() const;
    bool birdview_enabled() const;
    bool tracking_enabled() const;
    bool camera_lit() const;
    bool birdview_lit() const;
    bool tracking_lit() const;

    Q_INVOKABLE void rewind10();
    Q_INVOKABLE void rewind5();
    Q_INVOKABLE void toggle_play();
    Q_INVOKABLE void forward5();
    Q_INVOKABLE void forward10();
    Q_INVOKABLE void toggle_camera_dialog();
    Q_INVOKABLE void toggle_birdview();
    Q_INVOKABLE void toggle_tracking_dialog();

Q_SIGNALS:
    void playerChanged();
    // Every change of the model that the panel shows.
    void changed();

private:
    void disconnect_player();
    // The player while it is open: none once its session player was destroyed, which may be
    // before the model goes.
    Player* open_player() const;
    bool view_valid() const;
    bool birdview_shown() const;

    QPointer<Player> _player;
    std::vector<QMetaObject::Connection> _connections;
};
