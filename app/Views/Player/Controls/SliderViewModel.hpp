#pragma once

// The scrub slider over the open session: the available and played bars and the knob at the
// published position, or at the dragged time while a drag lasts; every delivered drag change
// seeks the session player there and plays. A slider no wider than its knob has no travel and
// ignores drags. Main thread only.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"

#include <QObject>
#include <QPointer>

#include <optional>

class SliderViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(double width READ width WRITE set_width NOTIFY changed)
    Q_PROPERTY(double height READ height WRITE set_height NOTIFY changed)
    // Negative: as wide as the slider is high.
    Q_PROPERTY(double knobWidth READ knob_width_property WRITE set_knob_width NOTIFY changed)
    Q_PROPERTY(double value READ value NOTIFY changed)
    Q_PROPERTY(bool is_sliding READ is_sliding NOTIFY changed)
    Q_PROPERTY(double available_width READ available_width NOTIFY changed)
    Q_PROPERTY(double played_width READ played_width NOTIFY changed)
    Q_PROPERTY(double knob_offset READ knob_offset NOTIFY changed)

public:
    using QObject::QObject;

    // The drag's time for a slider of that size and a recording of that duration; none when
    // the slider has no travel.
    static std::optional<double> drag_time(double start_x, double translation, double width,
                                           double knob_width, double duration);
    // The time under the knob as a fraction of the duration (0 for no duration), not clamped.
    static double position_fraction(double time, double duration);

    // One change of a drag that started at start_x and has moved by translation.
    Q_INVOKABLE void drag_changed(double start_x, double translation);
    Q_INVOKABLE void drag_ended();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    double width() const { return _width; }
    void set_width(double width);
    double height() const { return _height; }
    void set_height(double height);
    double knob_width_property() const { return _knob_width.value_or(-1); }
    void set_knob_width(double width);
    double value() const { return _value; }
    bool is_sliding() const { return _is_sliding; }
    double available_width() const;
    double played_width() const;
    double knob_offset() const { return played_width() - 10; }
    double fraction() const;

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_player();
    PlayerTiming timing() const;

    QPointer<DataStore> _store;
    QPointer<Player> _player;
    QMetaObject::Connection _timing_connection;
    double _width = 0;
    double _height = 0;
    std::optional<double> _knob_width;
    double _value = 0;
    bool _is_sliding = false;
};
