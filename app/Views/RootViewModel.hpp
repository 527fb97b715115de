#pragma once

// The main window's own state over the application state: the dark area under the title bar
// once the dashboard page has loaded and while a session is open, the update alert asked for
// by "show_update_dialog", and the new-version banner allowed at each "version_check_done".
// Both notifications reach it on the main thread. Main thread only.

#include "app/Classes/DataStore.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class RootViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(bool show_dark_status_bar READ show_dark_status_bar NOTIFY changed)
    Q_PROPERTY(bool show_update_dialog READ show_update_dialog WRITE set_show_update_dialog NOTIFY changed)
    Q_PROPERTY(bool show_new_version_view READ show_new_version_view NOTIFY changed)
    Q_PROPERTY(QString update_title READ update_title NOTIFY changed)
    Q_PROPERTY(QString update_message READ update_message NOTIFY changed)

public:
    static inline const QString excludedCustomerCodeKey =
        QStringLiteral("new_version_banner_excluded_customer_code");

    // The default centre and the process's settings.
    explicit RootViewModel(QObject* parent = nullptr);
    RootViewModel(platform::notification_center_t& center,
                  std::shared_ptr<platform::settings_store_t> settings, QObject* parent = nullptr);
    ~RootViewModel() override;

    // Whether the banner may be offered: a newer version, a customer, and not the excluded one
    // (an empty exclusion excludes nobody).
    static bool can_show_new_version_view(bool has_new_version, const QString& customer_code,
                                          const QString& excluded_code);

    // The alert's "Download...".
    Q_INVOKABLE void download();
    // The recording error card's way back.
    Q_INVOKABLE void return_to_dashboard();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    bool show_dark_status_bar() const;
    bool show_update_dialog() const { return _show_update_dialog; }
    void set_show_update_dialog(bool shown);
    bool show_new_version_view() const { return _show_new_version_view; }
    QString update_title() const;
    QString update_message() const;

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_dashboard();
    void version_check_done();

    platform::notification_center_t& _center;
    std::shared_ptr<platform::settings_store_t> _settings;
    QPointer<DataStore> _store;
    QPointer<DashboardModel> _dashboard;
    bool _show_update_dialog = false;
    bool _show_new_version_view = false;
};
