#pragma once

// What the application state asks of the open recorded session's model.

#include <QObject>

class PlayerModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Joystick input goes to the session's player view only while the main window is key.
    virtual void set_joystick_enabled(bool enabled) = 0;
    // Ends the session's playback before the model is released; nothing of it runs afterwards.
    virtual void destroy() = 0;
};
