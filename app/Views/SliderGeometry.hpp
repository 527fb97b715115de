#pragma once

// Where a slider's bar halves and knob go for a value, and the value a drag gives. An empty
// range or a slider no wider than its knob has no travel: the value is the lower bound and the
// knob stays at 0. QML's CustomSlider lays its parts out by it.

#include <QObject>

#include <optional>

class SliderGeometry : public QObject {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE set_value NOTIFY changed)
    Q_PROPERTY(double lower READ lower WRITE set_lower NOTIFY changed)
    Q_PROPERTY(double upper READ upper WRITE set_upper NOTIFY changed)
    Q_PROPERTY(double width READ width WRITE set_width NOTIFY changed)
    Q_PROPERTY(double height READ height WRITE set_height NOTIFY changed)
    // Negative: as wide as the slider is high.
    Q_PROPERTY(double knobWidth READ knob_width_property WRITE set_knob_width NOTIFY changed)
    Q_PROPERTY(double knobSize READ knob_size NOTIFY changed)
    Q_PROPERTY(double knobOffset READ knob_offset NOTIFY changed)
    Q_PROPERTY(double barLeftWidth READ bar_left_width NOTIFY changed)
    Q_PROPERTY(double barRightWidth READ bar_right_width NOTIFY changed)
    Q_PROPERTY(double barRightOffset READ bar_right_offset NOTIFY changed)

public:
    struct layout_t {
        double knob_width;
        double travel;
        double knob_offset;
        double bar_left_width;
        double bar_right_width;
        double bar_right_offset;
    };
    struct input_t {
        double lower = 0;
        double upper = 1;
        double width = 0;
        double height = 0;
        std::optional<double> knob_width;
    };

    using QObject::QObject;

    static layout_t layout(const input_t& slider, double value);
    // The value for a drag that started at start_x and has moved by translation, pinned to the
    // range.
    static double value_at(const input_t& slider, double start_x, double translation);

    Q_INVOKABLE double valueAt(double start_x, double translation) const {
        return value_at(_input, start_x, translation);
    }

    double value() const { return _value; }
    double lower() const { return _input.lower; }
    double upper() const { return _input.upper; }
    double width() const { return _input.width; }
    double height() const { return _input.height; }
    double knob_width_property() const { return _input.knob_width.value_or(-1); }
    void set_value(double value);
    void set_lower(double value);
    void set_upper(double value);
    void set_width(double value);
    void set_height(double value);
    void set_knob_width(double value);

    double knob_size() const { return layout(_input, _value).knob_width; }
    double knob_offset() const { return layout(_input, _value).knob_offset; }
    double bar_left_width() const { return layout(_input, _value).bar_left_width; }
    double bar_right_width() const { return layout(_input, _value).bar_right_width; }
    double bar_right_offset() const { return layout(_input, _value).bar_right_offset; }

Q_SIGNALS:
    void changed();

private:
    void update(double& field, double value);

    input_t _input;
    double _value = 0;
};
