#pragma once

// The camera dialog's map: one icon per view of the open session, placed at the fractions of its
// camera's position on the court, turned by its heading and ringed while it is the view on
// screen. Choosing another icon switches the session to that view, builds every icon anew and,
// 0.3 s later, makes sure the dialog's flag ends false; showing the dialog again cancels that
// pending clear, so that a dialog reopened at once stays. Main thread only.

#include "app/Views/Player/OpenPlayer.hpp"

#include "Classes/KorvaneView.hpp"
#include "platform/dispatch/main_queue.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <optional>

class CameraDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    // {"image", "x", "y" (fractions of the court), "angle", "selected", "view_id"} maps, in the
    // session's order; a new list whenever the icons are to be built anew.
    Q_PROPERTY(QVariantList icons READ icons NOTIFY iconsChanged)
    Q_PROPERTY(int the_id READ the_id NOTIFY iconsChanged)

public:
    static constexpr auto clear_delay = std::chrono::milliseconds(300);

    using QObject::QObject;
    ~CameraDialogModel() override;

    static QString image_for(const KorvaneView& view);
    // Whether the view is the one on screen: never without a valid player view; two absent ids
    // count as equal.
    static bool is_selected(const KorvaneView& view, bool has_valid_view,
                            const std::optional<QString>& current_view_id);

    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void cancel();

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QVariantList icons() const { return _icons; }
    int the_id() const { return _the_id; }

Q_SIGNALS:
    void data_storeChanged();
    void iconsChanged();

private:
    void follow_player();
    void shown_changed();
    void rebuild();
    bool selected(const KorvaneView& view) const;

    QList<KorvaneView> _views;
    QVariantList _icons;
    int _the_id = 0;
    platform::main_queue_t::scheduled_t _pending_clear;
    // Declared last: its callbacks reach the members above.
    OpenPlayer _open{this, [this] { follow_player(); }};
};
