/*
 * Works out what the dashboard screen shows each time it is asked, from the store and the store's
 * current page model, and keeps no copy of the answers. set_data_store() and follow_dashboard()
 * move the signal connections when either object is replaced. The signals they follow lead to
 * changed(), on which QML reads the properties again.
 */
#include "app/Views/DashboardViewModel.hpp"

#include "app/Views/PageFlags.hpp"

#include <QVariantList>

DashboardViewModel::DashboardViewModel(QObject* parent) : QObject(parent) {}

void DashboardViewModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (store) {
        connect(store, &DataStore::sitesChanged, this, &DashboardViewModel::changed);
        connect(store, &DataStore::selected_viewChanged, this, &DashboardViewModel::changed);
        // A replaced page model needs new connections, so this signal goes to follow_dashboard(),
        // which emits changed() itself.
        connect(store, &DataStore::dashboardChanged, this, &DashboardViewModel::follow_dashboard);
    }
    // Runs for a null store too, so that the former store's page model is let go.
    follow_dashboard();
    Q_EMIT data_storeChanged();
}

void DashboardViewModel::follow_dashboard() {
    // Disconnecting first also keeps the progress connection single when the same page model is
    // announced again.
    if (_dashboard)
        disconnect(_dashboard, nullptr, this, nullptr);
    _dashboard = _store ? _store->dashboard() : nullptr;
    if (_dashboard) {
        connect(_dashboard, &DashboardModel::load_progressChanged, this, &DashboardViewModel::changed);
        views::follow_page_flags(_dashboard, {"is_loading", "is_disconnected"}, this);
    }
    Q_EMIT changed();
}

double DashboardViewModel::load_progress() const {
    return _dashboard ? _dashboard->load_progress() : 0.0;
}

bool DashboardViewModel::is_progress_bar_visible() const {
    if (!_store || !_dashboard || _store->selected_view() != DataStore::SelectedView::Dashboard)
        return false;
    // With one site the splash carries the progress.
    return _store->sites().toList().size() > 1 && _dashboard->load_progress() < 1.0f;
}

bool DashboardViewModel::is_waiting_visible() const {
    // The text depends on the overlay, so it disappears with it once progress reaches 1, even if
    // the page is still disconnected.
    return is_progress_bar_visible() && views::page_flag(_dashboard, "is_disconnected", false);
}

bool DashboardViewModel::is_page_visible() const {
    return _dashboard && !views::page_flag(_dashboard, "is_loading", !_dashboard->is_loaded());
}

#include "moc_DashboardViewModel.cpp"
