#pragma once

// The new-version badge's two actions: its text asks for the update dialog through the
// notification "show_update_dialog", its close mark dismisses the badge for this run.

#include "app/Classes/DataStore.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QObject>
#include <QPointer>

class NewVersionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)

public:
    // Posts on the default centre.
    explicit NewVersionModel(QObject* parent = nullptr);
    NewVersionModel(platform::notification_center_t& center, QObject* parent = nullptr);

    Q_INVOKABLE void show_update_dialog();
    Q_INVOKABLE void dismiss();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);

Q_SIGNALS:
    void data_storeChanged();

private:
    platform::notification_center_t& _center;
    QPointer<DataStore> _store;
};
