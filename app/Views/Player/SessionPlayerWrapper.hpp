#pragma once

// Hosts the open session's own player view item in the screen: the very item, placed as this
// item's child and kept at its size, never copied or made anew. Leaving the screen hands the item
// back unparented; its owner, the session player, destroys it.

#include <QPointer>
#include <QQuickItem>

class SessionPlayerWrapper : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject* player_views READ player_views WRITE set_player_views NOTIFY player_viewsChanged)

public:
    explicit SessionPlayerWrapper(QQuickItem* parent = nullptr);
    ~SessionPlayerWrapper() override;

    QObject* player_views() const { return _view; }
    void set_player_views(QObject* view);

Q_SIGNALS:
    void player_viewsChanged();

protected:
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

private:
    void release();

    QPointer<QQuickItem> _view;
};
