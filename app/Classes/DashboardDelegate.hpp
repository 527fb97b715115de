#pragma once

// What the dashboard page model hands to the application state: the page's requests and its
// loading progress.

#include <QString>
#include <QVariantMap>

class DashboardDelegate {
public:
    virtual ~DashboardDelegate() = default;

    virtual void setup_user(const QString& user_id, bool is_readonly) = 0;
    virtual void load_recording_from_dashboard(const QVariantMap& request) = 0;
    virtual void open_livestream_window(const QVariantMap& request) = 0;
    virtual void open_camera_preview_window(const QVariantMap& request) = 0;
    virtual void open_url_in_default_browser(const QVariantMap& request) = 0;
    virtual void update_dashboard_loading_progress(float progress) = 0;
};
