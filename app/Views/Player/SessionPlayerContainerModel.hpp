#pragma once

// The session player screen's state over the application state: the columns' order by the
// user-interface mode (set when a session's content appears and on "toggle_user_interface_mode"),
// what the side bar, the bars and the centre show for the mode and the open session, and the main
// menu's 21 session commands, heard on the state's centre, turned into calls on the open `Player`.
// The commands are heard only while a `Player` is open. Main thread only.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

class SessionPlayerContainerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(Player* player READ player NOTIFY playerChanged)
    // "sidebar" and "center" in their order; empty until a session's content appeared.
    Q_PROPERTY(QStringList hstack_order READ hstack_order NOTIFY hstack_orderChanged)
    Q_PROPERTY(int mode READ mode NOTIFY changed)
    Q_PROPERTY(int side_bar_width READ side_bar_width NOTIFY changed)
    Q_PROPERTY(bool shows_player_controls READ shows_player_controls NOTIFY changed)
    Q_PROPERTY(bool side_bar_tracking_dialog READ side_bar_tracking_dialog NOTIFY changed)
    Q_PROPERTY(bool side_bar_camera_dialog READ side_bar_camera_dialog NOTIFY changed)
    Q_PROPERTY(bool side_bar_pages READ side_bar_pages NOTIFY changed)
    Q_PROPERTY(bool bars_active READ bars_active NOTIFY changed)
    Q_PROPERTY(bool bottom_bar_hidden READ bottom_bar_hidden NOTIFY changed)
    // What the bars' side columns hold: "drawing", "panel" (mode 0's control panel) or "".
    Q_PROPERTY(QString left_column READ left_column NOTIFY changed)
    Q_PROPERTY(QString right_column READ right_column NOTIFY changed)
    Q_PROPERTY(bool center_tracking_dialog READ center_tracking_dialog NOTIFY changed)
    Q_PROPERTY(bool center_joystick_track_dialog READ center_joystick_track_dialog NOTIFY changed)
    Q_PROPERTY(bool center_camera_dialog READ center_camera_dialog NOTIFY changed)
    Q_PROPERTY(bool color_picker_dialog READ color_picker_dialog NOTIFY changed)
    // Another producer's id while it holds the session's joystick stream, else empty.
    Q_PROPERTY(QString conflict_id READ conflict_id NOTIFY changed)
    // The conflict dialog's sentence; empty without a conflict.
    Q_PROPERTY(QString conflict_text READ conflict_text NOTIFY changed)

public:
    using QObject::QObject;
    ~SessionPlayerContainerModel() override;

    // The layout of the mode, as the screen shows it.
    struct layout_t {
        int mode = 0;
        QStringList hstack_order;
        int side_bar_width = 0;
        bool shows_player_controls = false;
        bool bottom_bar_hidden = false;
        QString left_column;
        QString right_column;
        friend bool operator==(const layout_t&, const layout_t&) = default;
    };
    static layout_t layout_for(int mode, bool tagging_view_visible);

    // The column order from the stored mode.
    Q_INVOKABLE void update_layout();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    Player* player() const { return _player; }
    QStringList hstack_order() const { return _hstack_order; }
    int mode() const { return _state.mode; }
    int side_bar_width() const { return _state.side_bar_width; }
    bool shows_player_controls() const { return _state.shows_player_controls; }
    bool side_bar_tracking_dialog() const { return _state.side_bar_tracking_dialog; }
    bool side_bar_camera_dialog() const { return _state.side_bar_camera_dialog; }
    bool side_bar_pages() const { return _state.side_bar_pages; }
    bool bars_active() const { return _state.bars_active; }
    bool bottom_bar_hidden() const { return _state.bottom_bar_hidden; }
    QString left_column() const { return _state.left_column; }
    QString right_column() const { return _state.right_column; }
    bool center_tracking_dialog() const { return _state.center_tracking_dialog; }
    bool center_joystick_track_dialog() const { return _state.center_joystick_track_dialog; }
    bool center_camera_dialog() const { return _state.center_camera_dialog; }
    bool color_picker_dialog() const { return _state.color_picker_dialog; }
    QString conflict_id() const { return _state.conflict_id; }
    QString conflict_text() const;
    // The conflict dialog's "Take Over": the open session's player takes the stream over; nothing
    // once the session has closed.
    Q_INVOKABLE void take_over();

Q_SIGNALS:
    void data_storeChanged();
    void playerChanged();
    void hstack_orderChanged();
    void changed();

private:
    struct state_t {
        int mode = 0;
        int side_bar_width = 0;
        bool shows_player_controls = false;
        bool side_bar_tracking_dialog = false;
        bool side_bar_camera_dialog = false;
        bool side_bar_pages = false;
        bool bars_active = false;
        bool bottom_bar_hidden = false;
        QString left_column;
        QString right_column;
        bool center_tracking_dialog = false;
        bool center_joystick_track_dialog = false;
        bool center_camera_dialog = false;
        bool color_picker_dialog = false;
        QString conflict_id;
        friend bool operator==(const state_t&, const state_t&) = default;
    };

    void follow_player();
    void refresh();
    void subscribe();
    void unsubscribe();
    // Runs the command on the open player; with valid_view only while its view is valid.
    void on(const QString& name, bool valid_view, std::function<void(Player&)> command);
    void flip_option(std::atomic<bool> CameraViewOptions::*option);

    // The state's centre, while subscribed.
    platform::notification_center_t* _center = nullptr;
    QPointer<DataStore> _store;
    QPointer<Player> _player;
    QStringList _hstack_order;
    state_t _state;
    std::vector<QMetaObject::Connection> _player_connections;
    std::vector<platform::notification_center_t::observer_id_t> _observers;
};
