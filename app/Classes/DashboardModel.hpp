#pragma once

// What the application state asks of the web dashboard page's model: its loading state and
// loading the entered site's page; the splash shows its loading progress.

#include <QObject>
#include <QString>

class DashboardModel : public QObject {
    Q_OBJECT
    // From 0 to 1; load_progressChanged announces each change.
    Q_PROPERTY(float load_progress READ load_progress NOTIFY load_progressChanged)
public:
    using QObject::QObject;

    virtual float load_progress() const = 0;

    virtual bool is_loaded() const = 0;
    virtual void set_is_loaded(bool loaded) = 0;
    virtual void set_is_loading(bool loading) = 0;
    virtual void set_load_progress(float progress) = 0;
    // Loads the dashboard of the site at that server text.
    virtual void load_site(const QString& server, const QString& site_id) = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void load_progressChanged();
};
