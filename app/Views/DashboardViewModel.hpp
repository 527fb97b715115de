#pragma once

// What the dashboard screen shows over the site's page: the loading overlay only with more
// than one site, on the dashboard screen, while the page's progress is below 1; the waiting
// text in it while the page model reports no connection; the page itself once loaded. The
// page model's loading and connection flags are read when it has them. Main thread only.

#include "app/Classes/DataStore.hpp"

#include <QObject>
#include <QPointer>

class DashboardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(bool is_progress_bar_visible READ is_progress_bar_visible NOTIFY changed)
    Q_PROPERTY(bool is_waiting_visible READ is_waiting_visible NOTIFY changed)
    Q_PROPERTY(bool is_page_visible READ is_page_visible NOTIFY changed)
    Q_PROPERTY(double load_progress READ load_progress NOTIFY changed)

public:
    explicit DashboardViewModel(QObject* parent = nullptr);

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    bool is_progress_bar_visible() const;
    bool is_waiting_visible() const;
    bool is_page_visible() const;
    double load_progress() const;

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_dashboard();

    QPointer<DataStore> _store;
    QPointer<DashboardModel> _dashboard;
};
