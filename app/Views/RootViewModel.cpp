/*
 * Turns the store's signals and two notifications into what the main window shows. The status bar
 * and the update texts are computed on request from the store and its dashboard, and changed()
 * tells the bindings to read them again; only the dialog and banner flags are kept here. When the
 * store replaces its dashboard, follow_dashboard() moves the connections to the new one.
 */
#include "app/Views/RootViewModel.hpp"

#include "app/Extensions/NotificationNames.hpp"

#include "app/Views/PageFlags.hpp"

RootViewModel::RootViewModel(QObject* parent)
    : RootViewModel(platform::notification_center_t::default_center(), platform::settings_store_t::shared(),
                    parent) {}

RootViewModel::RootViewModel(platform::notification_center_t& center,
                             std::shared_ptr<platform::settings_store_t> settings, QObject* parent)
    : QObject(parent), _center(center), _settings(std::move(settings)) {
    _center.add_observer(NotificationNames::showUpdateDialog, nullptr, this,
                         [this](const platform::notification_t&) { set_show_update_dialog(true); });
    _center.add_observer(NotificationNames::versionCheckDoneNotification, nullptr, this,
                         [this](const platform::notification_t&) { version_check_done(); });
}

RootViewModel::~RootViewModel() {
    // The observers' callbacks capture this object, so they must be removed before it is gone.
    _center.remove_observers(this);
}

void RootViewModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    // Cuts every connection from the old store to this object, so that a store no longer shown
    // cannot trigger updates.
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (store) {
        for (auto signal : {&DataStore::selected_viewChanged, &DataStore::has_new_versionChanged,
                            &DataStore::last_versionChanged})
            connect(store, signal, this, &RootViewModel::changed);
        connect(store, &DataStore::dashboardChanged, this, &RootViewModel::follow_dashboard);
    }
    // Called by hand because connecting raises no dashboardChanged for a dashboard the store
    // already has. It also emits changed() for the values read from the store.
    follow_dashboard();
    Q_EMIT data_storeChanged();
}

void RootViewModel::follow_dashboard() {
    // A replaced dashboard may live on, so its connections to this object are cut before the next
    // one is followed.
    if (_dashboard)
        disconnect(_dashboard, nullptr, this, nullptr);
    _dashboard = _store ? _store->dashboard() : nullptr;
    views::follow_page_flags(_dashboard, {"is_loading"}, this);
    Q_EMIT changed();
}

bool RootViewModel::show_dark_status_bar() const {
    if (!_store)
        return false;
    switch (_store->selected_view()) {
    case DataStore::SelectedView::Player:
        return true;
    case DataStore::SelectedView::Dashboard: {
        return _dashboard && !views::page_flag(_dashboard, "is_loading", !_dashboard->is_loaded());
    }
    default:
        return false;
    }
}

void RootViewModel::set_show_update_dialog(bool shown) {
    if (shown == _show_update_dialog)
        return;
    _show_update_dialog = shown;
    Q_EMIT changed();
}

bool RootViewModel::can_show_new_version_view(bool has_new_version, const QString& customer_code,
                                              const QString& excluded_code) {
    // With "A1" excluded, customer "A1" gets no banner and "B2" does. An empty customer code is
    // refused first, so it never meets an empty exclusion.
    return has_new_version && !customer_code.isEmpty() && customer_code != excluded_code;
}

void RootViewModel::version_check_done() {
    const QString excluded = _settings ? _settings->value(excludedCustomerCodeKey).toString() : QString();
    // Worked out only at this notification: a later change of customer or version leaves the
    // banner as it is until the next check, which may also take it away.
    const bool allowed =
        _store && can_show_new_version_view(_store->has_new_version(), _store->customer_code(), excluded);
    if (allowed == _show_new_version_view)
        return;
    _show_new_version_view = allowed;
    Q_EMIT changed();
}

QString RootViewModel::update_title() const {
    return _store && _store->has_new_version() ? QStringLiteral("Update available")
                                               : QStringLiteral("You're up-to-date");
}

QString RootViewModel::update_message() const {
    if (!_store || !_store->has_new_version())
        return QStringLiteral("There is no newer version available.");
    // A newer version can be known without its number; the sentence then leaves the number out.
    if (_store->last_version().isEmpty())
        return QStringLiteral("A new version is available for download from the App Store.");
    return QStringLiteral("Version ") + _store->last_version() +
           QStringLiteral(" is available for download from the App Store.");
}

void RootViewModel::download() {
    if (_store)
        _store->visit_app_store();
}

void RootViewModel::return_to_dashboard() {
    if (_store)
        _store->close_recording_and_show_dashboard();
}

#include "moc_RootViewModel.cpp"
