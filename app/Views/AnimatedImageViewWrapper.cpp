/*
 * Shows a named image, moving or still, by keeping the picture to draw in _image. load() picks a
 * QMovie for a file with more than one frame and a plain QImage otherwise; on_frame() then copies
 * each movie frame into _image and asks for a repaint, and paint() draws whatever is there. A name
 * set before componentComplete() is only stored, and the load happens once there.
 */
#include "app/Views/AnimatedImageViewWrapper.hpp"

#include "app/Views/Views.hpp"

#include <QPainter>

AnimatedImageViewWrapper::AnimatedImageViewWrapper(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

AnimatedImageViewWrapper::~AnimatedImageViewWrapper() = default;

void AnimatedImageViewWrapper::componentComplete() {
    QQuickPaintedItem::componentComplete();
    _complete = true;
    load();
}

void AnimatedImageViewWrapper::set_name(const QString& name) {
    if (name == _name)
        return;
    _name = name;
    load();
    // The signal also announces frame_count, so it follows load(), which sets the new count.
    Q_EMIT nameChanged();
}

void AnimatedImageViewWrapper::set_loop_count(int count) {
    if (count == _loop_count)
        return;
    _loop_count = count;
    Q_EMIT loop_countChanged();
}

void AnimatedImageViewWrapper::load() {
    if (!_complete)
        return;
    _movie.reset();
    _image = QImage();
    _frame = -1;
    _frame_count = 0;
    _loops = 0;
    _frames_shown = 0;
    set_playing(false);
    const QString path = views::image_path(_name);
    if (!path.isEmpty()) {
        _movie = std::make_unique<QMovie>(path);
        if (_movie->isValid() && _movie->frameCount() > 1) {
            _frame_count = _movie->frameCount();
            // The loops are counted here: the file's own loop block, if any, is not followed.
            connect(_movie.get(), &QMovie::frameChanged, this, &AnimatedImageViewWrapper::on_frame);
            // on_frame() drops frames while _playing is false, so the flag must be up before
            // start() delivers the first one.
            set_playing(true);
            _movie->start();
        } else {
            _movie.reset();
            _image = QImage(path);
            _frame_count = _image.isNull() ? 0 : 1;
        }
    }
    update();
}

void AnimatedImageViewWrapper::on_frame(int frame) {
    if (!_movie || !_playing)
        return;
    _image = _movie->currentImage();
    _frame = frame;
    ++_frames_shown;
    Q_EMIT frameChanged();
    update();
    // With 3 frames and a _loop_count of 2, the first frame 2 raises _loops to 1 and play goes on;
    // the second raises it to 2 and stops it. A count of 0 or less still plays once.
    if (frame == _frame_count - 1 && ++_loops >= _loop_count) {
        _movie->setPaused(true);
        set_playing(false);
    }
}

void AnimatedImageViewWrapper::set_playing(bool playing) {
    if (playing == _playing)
        return;
    _playing = playing;
    Q_EMIT playingChanged();
}

void AnimatedImageViewWrapper::paint(QPainter* painter) {
    if (_image.isNull())
        return;
    QSizeF size = _image.size();
    // A 200 by 100 image in a 100 by 100 item becomes 100 by 50 and is drawn from y = 25.
    if (size.width() > width() || size.height() > height())
        size.scale(width(), height(), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, _image);
}

#include "moc_AnimatedImageViewWrapper.cpp"
