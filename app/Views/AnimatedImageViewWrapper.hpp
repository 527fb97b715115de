#pragma once

// A named image of the application, animated ones included, scaled down to fit its item (never
// up) and centred. An animation plays loop_count times and then stays on its last frame; a
// name that is not an image of the application shows nothing.

#include <QImage>
#include <QMovie>
#include <QQuickPaintedItem>
#include <QString>

#include <memory>

class AnimatedImageViewWrapper : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE set_name NOTIFY nameChanged)
    Q_PROPERTY(int loop_count READ loop_count WRITE set_loop_count NOTIFY loop_countChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(int frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(int frame_count READ frame_count NOTIFY nameChanged)

public:
    explicit AnimatedImageViewWrapper(QQuickItem* parent = nullptr);
    ~AnimatedImageViewWrapper() override;

    void paint(QPainter* painter) override;

    QString name() const { return _name; }
    int loop_count() const { return _loop_count; }
    void set_name(const QString& name);
    void set_loop_count(int count);
    bool playing() const { return _playing; }
    int frame() const { return _frame; }
    int frame_count() const { return _frame_count; }
    // Frames shown since the image was loaded (for tests).
    int frames_shown() const { return _frames_shown; }

Q_SIGNALS:
    void nameChanged();
    void loop_countChanged();
    void playingChanged();
    void frameChanged();

protected:
    void componentComplete() override;

private:
    void load();
    void on_frame(int frame);
    void set_playing(bool playing);

    QString _name;
    int _loop_count = 1;
    bool _complete = false;
    bool _playing = false;
    int _frame = -1;
    int _frame_count = 0;
    int _loops = 0;
    int _frames_shown = 0;
    std::unique_ptr<QMovie> _movie;
    QImage _image;
};
