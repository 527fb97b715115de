/*
 * Follows two objects, the store and the dashboard it currently holds, and reduces them to a
 * visibility flag and a progress number. Every change ends in refresh, which signals just the
 * values that differ.
 */
#include "app/Views/SplashModel.hpp"

SplashModel::SplashModel(QObject* parent) : QObject(parent) {}

void SplashModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store) {
        connect(_store, &DataStore::selected_siteChanged, this, &SplashModel::refresh);
        connect(_store, &DataStore::dashboardChanged, this, &SplashModel::follow_dashboard);
    }
    // Also called for a null store: it drops the dashboard, and refresh then resets the bar to
    // hidden and the progress to 0.
    follow_dashboard();
    Q_EMIT data_storeChanged();
}

void SplashModel::follow_dashboard() {
    // Without this, each dashboard change would leave one more connection to refresh behind.
    disconnect(_progress_connection);
    _dashboard = _store ? _store->dashboard() : nullptr;
    if (_dashboard)
        _progress_connection =
            connect(_dashboard, &DashboardModel::load_progressChanged, this, &SplashModel::refresh);
    refresh();
}

void SplashModel::refresh() {
    const bool visible = _store && !_store->selected_site().isEmpty();
    if (visible != _bar_visible) {
        _bar_visible = visible;
        Q_EMIT bar_visibleChanged();
    }
    const double progress = _dashboard ? double(_dashboard->load_progress()) : 0.0;
    if (progress != _progress) {
        _progress = progress;
        Q_EMIT progressChanged();
    }
}

#include "moc_SplashModel.cpp"
