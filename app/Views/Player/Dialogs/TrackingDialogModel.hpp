#pragma once

// The tracking dialog's state, fresh at every opening: the tracks of the view on screen (and of
// every view) sorted by friendly name, greatest first; the chosen one (the followed track when it
// opens); its offset, which goes to playback at once; whether the view follows it in pan and tilt
// and in zoom, or follows some of its players, which exclude each other; and on "OK" the follow
// choices applied to the session player and the offset queued for the site. Main thread only.
// QML's TrackingDialog draws it.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"

#include "Classes/Track.hpp"
#include "Classes/TrackedItem.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstddef>
#include <vector>

class TrackingDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(int selected_index READ selected_index NOTIFY changed)
    Q_PROPERTY(QStringList dropdown_labels READ dropdown_labels NOTIFY changed)
    Q_PROPERTY(bool follow_pan_tilt READ follow_pan_tilt WRITE set_follow_pan_tilt NOTIFY changed)
    Q_PROPERTY(bool follow_zoom READ follow_zoom WRITE set_follow_zoom NOTIFY changed)
    Q_PROPERTY(bool all_players_selected READ all_players_selected NOTIFY changed)
    // The players offered, as {text, is_selected}, in the frame's order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(float offset_seconds READ offset_seconds NOTIFY changed)
    Q_PROPERTY(bool chosen_track_has_zoom READ chosen_track_has_zoom NOTIFY changed)
    Q_PROPERTY(bool chosen_track_has_players READ chosen_track_has_players NOTIFY changed)
    // Why the last "OK" could not keep the offset; empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)

public:
    static constexpr char16_t game_glyph = 0xF1E3;
    static constexpr char16_t players_glyph = 0xF507;
    static constexpr char16_t ticked_glyph = 0xF058;
    static constexpr char16_t unticked_glyph = 0xF111;

    using QObject::QObject;

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);

    // When the dialog comes on screen: the tracks, their labels, the followed track, its offset,
    // the follow switches and the players.
    Q_INVOKABLE void appear();
    void get_tracks();
    void add_labels_to_dropdown();
    void sync_selected_index();
    void sync_offset();
    void sync_multiselect_and_follow_options();

    // The track picker's choice; entries past the labels are refused.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void update_offset(float value);
    void set_follow_pan_tilt(bool on);
    void set_follow_zoom(bool on);
    // A click on the player row at this position.
    Q_INVOKABLE void on_row_clicked(int position);
    Q_INVOKABLE void toggle_all_players();
    // The choices to the session player and the offset to the site; false when the offset could
    // not be queued (the notice says why).
    Q_INVOKABLE bool submit();
    // "OK": submits and closes, unless the offset could not be kept.
    Q_INVOKABLE void ok();
    Q_INVOKABLE void cancel();

    int selected_index() const { return _selected_index; }
    QStringList dropdown_labels() const { return _dropdown_labels; }
    bool follow_pan_tilt() const { return _follow_pan_tilt; }
    bool follow_zoom() const { return _follow_zoom; }
    bool all_players_selected() const { return _all_players_selected; }
    QVariantList rows() const;
    float offset_seconds() const { return _offset_seconds; }
    bool chosen_track_has_zoom() const;
    bool chosen_track_has_players() const;
    QString notice() const { return _notice; }
    const std::vector<Track>& tracks() const { return _tracks; }
    const std::vector<TrackedItem>& multiselect_items() const { return _multiselect_items; }
    // Ticked players as positions in multiselect_items, in the order they were ticked.
    const std::vector<std::size_t>& multiselect_selected_items() const { return _selected; }

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    Player* player() const;
    const Track* chosen_track() const;
    void clear_ticks();

    QPointer<DataStore> _store;
    bool _all_players_selected = false;
    int _selected_index = 0;
    QStringList _dropdown_labels;
    bool _follow_pan_tilt = false;
    bool _follow_zoom = false;
    std::vector<TrackedItem> _multiselect_items;
    std::vector<std::size_t> _selected;
    std::vector<Track> _tracks;
    float _offset_seconds = 0;
    QString _notice;
};
