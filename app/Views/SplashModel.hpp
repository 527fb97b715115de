#pragma once

// What the splash shows of the application state: the dashboard page's loading progress, and
// whether its bar is shown (once a site is selected).

#include "app/Classes/DataStore.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class SplashModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(bool bar_visible READ bar_visible NOTIFY bar_visibleChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    static constexpr int fade_ms = 200;

    explicit SplashModel(QObject* parent = nullptr);

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    bool bar_visible() const { return _bar_visible; }
    double progress() const { return _progress; }

Q_SIGNALS:
    void data_storeChanged();
    void bar_visibleChanged();
    void progressChanged();

private:
    void refresh();
    void follow_dashboard();

    QPointer<DataStore> _store;
    QPointer<DashboardModel> _dashboard;
    QMetaObject::Connection _progress_connection;
    bool _bar_visible = false;
    double _progress = 0;
};
