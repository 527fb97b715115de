#pragma once

// The recorder field's model: shows a name's shortcut, records the next combination pressed
// while it has the focus, refuses keys that cannot stand alone (a beep) and combinations that a
// menu item or the system uses (an alert), stores the accepted one and clears it on Backspace.
// No registered shortcut runs while it records. The field in QML hands it its keys and clicks and
// shows what it publishes.

#include "desktop/Application/KeyboardShortcuts/Name.hpp"
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class MenuModel;

namespace platform {
class notification_center_t;
}

namespace KeyboardShortcuts {

class CarbonKeyboardShortcuts;
class Registry;

class RecorderCocoa : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY recordingChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(bool cancelVisible READ cancelVisible NOTIFY textChanged)
    Q_PROPERTY(qreal minimumWidth READ minimumWidth CONSTANT)

public:
    struct config_t {
        Registry* registry = nullptr;
        const CarbonKeyboardShortcuts* hotKeys = nullptr;
        // The application's main menu, whose items' shortcuts are refused.
        const MenuModel* menu = nullptr;
        platform::notification_center_t* center = nullptr;
    };
    using on_change_t = std::function<void(const std::optional<Shortcut>&)>;

    RecorderCocoa(config_t config, Name name, on_change_t onChange = {}, QObject* parent = nullptr);
    ~RecorderCocoa() override;

    QString text() const { return _text; }
    QString placeholder() const;
    bool recording() const { return _recording; }
    bool cancelVisible() const { return !_text.isEmpty(); }
    qreal minimumWidth() const { return 130; }

    const Name& shortcutName() const { return _name; }
    void setShortcutName(const Name& name);

    // The field took the keyboard focus.
    Q_INVOKABLE void begin();
    // The field lost it.
    Q_INVOKABLE void end();
    // A key pressed while recording (Qt::Key, Qt::KeyboardModifiers, the X key symbol or 0);
    // false passes it on.
    Q_INVOKABLE bool handleKey(int key, int modifiers, quint32 keysym = 0);
    // A mouse button released while recording, in the field's coordinates.
    Q_INVOKABLE bool handleMouseUp(QPointF point, QSizeF size);
    // The cancel button: clears the shortcut.
    Q_INVOKABLE void clear();

    // The shortcut a key event gives: Ctrl is the command key here.
    static std::optional<Shortcut> shortcutOf(int key, int modifiers, quint32 keysym);

Q_SIGNALS:
    void textChanged();
    void recordingChanged();
    // The field gives the focus up (it ended recording) or takes it again (after an alert).
    void focusReleased();
    void focusRequested();
    void beep();
    // A window-modal alert: the message, the argument it is formatted with, the informative text.
    void alert(const QString& message, const QString& argument, const QString& informative);

private:
    void showStored();
    void setText(const QString& text);
    void setRecording(bool recording);

    config_t _config;
    Name _name;
    on_change_t _onChange;
    QString _text;
    bool _recording = false;
};

} // namespace KeyboardShortcuts
