#pragma once

// The value of a stepper beside a text field, for time offsets: the stepper steps by 0.04, a
// scroll of d moves by d / 100 but at least 0.04 either way, an edited text sets the value.
// Every change is announced with the new value. QML's NumberPicker draws it.

#include <QObject>
#include <QString>

class NumberPickerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(float value READ value WRITE set_value NOTIFY valueChanged)
    Q_PROPERTY(QString text READ text NOTIFY valueChanged)

public:
    static constexpr float increment = 0.04f;

    using QObject::QObject;

    static double scroll_step(double d);

    // The stepper's arrows: +1 or -1 increments.
    Q_INVOKABLE void step(int direction);
    Q_INVOKABLE void scroll(double d);
    // An edited text that does not read as a number leaves the value as it was.
    Q_INVOKABLE void edited(const QString& text);

    float value() const { return _value; }
    // Sets the shown value without announcing it, as the initial value is.
    void set_value(float value);
    QString text() const;

Q_SIGNALS:
    void valueChanged();
    // What the dialogs hear: a change made by the user.
    void changed(float value);

private:
    void change(float value);

    float _value = 0;
};
