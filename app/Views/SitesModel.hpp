#pragma once

// The site list's state, made with the screen: the search text and its filter, each site's
// state (idle, connecting, failed, retrying) and the retry that keeps the failure panel on
// screen, its "Retry" spinning, for at least 1 s and until the repeated attempt has ended.
// A site is addressed by its index in the application state's list, never in the filtered one.
// Main thread only.

#include "app/Classes/DataStore.hpp"
#include "platform/dispatch/main_queue.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

class SitesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QString search_text READ search_text WRITE set_search_text NOTIFY search_textChanged)
    Q_PROPERTY(QString retrying_site_id READ retrying_site_id NOTIFY changed)
    Q_PROPERTY(bool retry_minimum_elapsed READ retry_minimum_elapsed NOTIFY changed)
    // One map per shown site: "index", "id", "name", "local_url", "remote_address",
    // "connecting", "failed", "retrying".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool shows_search READ shows_search NOTIFY changed)
    // Empty unless a query matches no site.
    Q_PROPERTY(QString no_match_text READ no_match_text NOTIFY changed)

public:
    struct site_t {
        QString id;
        QString local_url;
        QString name;
        QString remote_address;
        bool operator==(const site_t&) const = default;
    };

    static constexpr platform::main_queue_t::duration_t retry_minimum{1000};
    // From this many sites on the list has a search box.
    static constexpr int search_from = 11;

    // On the Qt main queue; QML sets the state object.
    explicit SitesModel(QObject* parent = nullptr);
    SitesModel(DataStore* store, platform::main_queue_t& queue, QObject* parent = nullptr);

    QList<site_t> get_sites() const;
    Q_INVOKABLE bool is_connecting(int index) const;
    Q_INVOKABLE bool has_connection_error(int index) const;
    Q_INVOKABLE bool is_retrying(int index) const;
    QList<int> filtered_site_indices() const;
    Q_INVOKABLE void enter_site(int index);
    Q_INVOKABLE void retry_site(int index);
    Q_INVOKABLE void cancel();
    void finish_retry_if_possible();
    // Only an address with the http or https scheme, in any case, opens in the browser.
    Q_INVOKABLE static bool is_link(const QString& address);

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    QString search_text() const { return _search_text; }
    void set_search_text(const QString& text);
    QString retrying_site_id() const { return _retrying_site_id; }
    bool retry_minimum_elapsed() const { return _retry_minimum_elapsed; }
    QVariantList rows() const;
    bool shows_search() const;
    QString no_match_text() const;

Q_SIGNALS:
    void data_storeChanged();
    void search_textChanged();
    void changed();

private:
    QVariantList site_list() const;
    QString id_at(int index) const;
    void set_retry(const QString& id, bool elapsed);

    QPointer<DataStore> _store;
    platform::main_queue_t& _queue;
    QList<QMetaObject::Connection> _connections;
    QString _search_text;
    QString _retrying_site_id;
    bool _retry_minimum_elapsed = false;
    // Which retry a one-second task belongs to: a retry of the same site after a "Cancel" is
    // another retry.
    quint64 _retry_serial = 0;
};
