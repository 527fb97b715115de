/*
 * Loads the two ring images once at construction and then tracks two flags: shown, which changes
 * at once, and spinning, which catches up in a task on the queue. QML reads the image names and
 * asks innerSize for the inner ring's proportion.
 */
#include "app/Views/SpinnerModel.hpp"

#include "app/Views/Views.hpp"

#include "utils/log.hpp"

#include <QPainter>
#include <QPointer>

SpinnerModel::SpinnerModel(QObject* parent) : SpinnerModel(config_t{}, parent) {}

SpinnerModel::SpinnerModel(config_t config, QObject* parent)
    : QObject(parent), _queue(config.queue ? *config.queue : platform::qt_main_queue_t::shared()) {
    load(config.outer_image, _outer, _outer_size);
    load(config.inner_image, _inner, _inner_size);
}

std::optional<QImage> SpinnerModel::scaled(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) {
        korvane::log_message("Invalid Image");
        return std::nullopt;
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // Source mode copies the image's pixels with their alpha instead of blending them with the
    // background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    return result;
}

void SpinnerModel::load(const QString& name, QString& kept, QSize& size) {
    const QImage image(views::image_path(name));
    // Scaling to the image's own size serves only as the validity check, with its logging; the
    // result is dropped. On failure the name and size keep their empty defaults.
    if (!scaled(image, image.size()))
        return;
    kept = name;
    size = image.size();
}

QSizeF SpinnerModel::innerSize(QSizeF frame) const {
    if (_outer_size.isEmpty())
        return QSizeF(_inner_size);
    // An outer ring of 100 by 100 in a frame of 50 by 50 halves an inner ring of 60 by 60 to 30 by
    // 30.
    return QSizeF(_inner_size.width() * frame.width() / _outer_size.width(),
                  _inner_size.height() * frame.height() / _outer_size.height());
}

void SpinnerModel::show() {
    set_shown(true);
}

void SpinnerModel::hide() {
    set_shown(false);
}

void SpinnerModel::set_shown(bool shown) {
    if (shown == _shown)
        return;
    _shown = shown;
    Q_EMIT shownChanged();
    QPointer<SpinnerModel> self(this);
    _queue.async([self] {
        // The task reads the flag as it is when it runs, so a show followed by a hide before then
        // starts no rotation. The guarded pointer covers a model destroyed in between.
        if (self)
            self->update();
    });
}

void SpinnerModel::update() {
    if (_spinning == _shown)
        return;
    _spinning = _shown;
    if (_spinning)
        ++_starts;
    Q_EMIT spinningChanged();
}

#include "moc_SpinnerModel.cpp"
