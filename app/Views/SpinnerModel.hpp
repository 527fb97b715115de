#pragma once

// The waiting spinner's state: two rings, the outer turning clockwise once in 0.9 s and the
// inner the other way once in 0.6 s, while shown. show and hide change the visibility at once;
// the rotation follows on the main queue. A ring image that cannot be read stays empty and is
// logged as "Invalid Image". QML's AnimatedSpinner draws it.

#include "platform/dispatch/main_queue.hpp"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

class SpinnerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool spinning READ spinning NOTIFY spinningChanged)
    // The rings' image names; empty for one that cannot be read.
    Q_PROPERTY(QString outer READ outer CONSTANT)
    Q_PROPERTY(QString inner READ inner CONSTANT)

public:
    static constexpr int outer_period_ms = 900;
    static constexpr int inner_period_ms = 600;

    struct config_t {
        // Default: the Qt main queue.
        platform::main_queue_t* queue = nullptr;
        QString outer_image = QStringLiteral("spinner-outer.png");
        QString inner_image = QStringLiteral("spinner-inner.png");
    };

    explicit SpinnerModel(QObject* parent = nullptr);
    explicit SpinnerModel(config_t config, QObject* parent = nullptr);

    // The image drawn at that size, or none (logged as "Invalid Image") for an image that is
    // not valid.
    static std::optional<QImage> scaled(const QImage& image, QSize size);

    Q_INVOKABLE void show();
    Q_INVOKABLE void hide();
    // The inner ring's size in a spinner of that frame: its own size in the proportion the
    // outer ring is scaled by.
    Q_INVOKABLE QSizeF innerSize(QSizeF frame) const;

    bool shown() const { return _shown; }
    bool spinning() const { return _spinning; }
    QString outer() const { return _outer; }
    QString inner() const { return _inner; }
    // How often the rotations were started (for tests).
    int starts() const { return _starts; }

Q_SIGNALS:
    void shownChanged();
    void spinningChanged();

private:
    void set_shown(bool shown);
    void update();
    void load(const QString& name, QString& kept, QSize& size);

    platform::main_queue_t& _queue;
    bool _shown = false;
    bool _spinning = false;
    int _starts = 0;
    QString _outer;
    QString _inner;
    QSize _outer_size;
    QSize _inner_size;
};
