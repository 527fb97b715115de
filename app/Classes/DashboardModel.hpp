#pragma once

// What the application state asks of the web dashboard page's model: its loading state and
// loading the entered site's page.

#include <QObject>
#include <QString>

class DashboardModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool is_loaded() const = 0;
    virtual void set_is_loaded(bool loaded) = 0;
    virtual void set_is_loading(bool loading) = 0;
    virtual void set_load_progress(float progress) = 0;
    // Loads the dashboard of the site at that server text.
    virtual void load_site(const QString& server, const QString& site_id) = 0;
    virtual void close() = 0;
};
