/*
 * Passes the badge's two actions on, one as a posted notification and the other as a flag on the
 * data store. The store is held weakly, so dismiss() does nothing once it is gone or before one is
 * set.
 */
#include "app/Views/NewVersionModel.hpp"

#include "app/Extensions/NotificationNames.hpp"

NewVersionModel::NewVersionModel(QObject* parent)
    : NewVersionModel(platform::notification_center_t::default_center(), parent) {}

NewVersionModel::NewVersionModel(platform::notification_center_t& center, QObject* parent)
    : QObject(parent), _center(center) {}

void NewVersionModel::show_update_dialog() {
    _center.post(NotificationNames::showUpdateDialog);
}

void NewVersionModel::dismiss() {
    if (_store)
        _store->set_is_new_version_dismissed(true);
}

void NewVersionModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    _store = store;
    Q_EMIT data_storeChanged();
}

#include "moc_NewVersionModel.cpp"
