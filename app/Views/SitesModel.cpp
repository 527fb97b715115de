/*
 * Turns the site list and connection state of a DataStore into rows for the screen, and keeps the
 * state of a retry beside them. The store's signals are folded into changed, after which the rows
 * are built anew from the store, since no copy of the list is kept here. A retry starts in
 * retry_site and is cleared by finish_retry_if_possible, which both the delayed task and the
 * store's connecting_to_site_idChanged reach, so the later of the two ends it.
 */
#include "app/Views/SitesModel.hpp"

#include <QUrl>
#include <QVariantMap>

SitesModel::SitesModel(QObject* parent) : SitesModel(nullptr, platform::qt_main_queue_t::shared(), parent) {}

SitesModel::SitesModel(DataStore* store, platform::main_queue_t& queue, QObject* parent)
    : QObject(parent), _queue(queue) {
    set_data_store(store);
}

void SitesModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    for (const auto& connection : _connections)
        disconnect(connection);
    _connections.clear();
    _store = store;
    if (store) {
        _connections = {
            connect(store, &DataStore::sitesChanged, this, &SitesModel::changed),
            connect(store, &DataStore::site_connection_error_idChanged, this, &SitesModel::changed),
            connect(store, &DataStore::connecting_to_site_idChanged, this,
                    [this] {
                        // Runs before the signal, so that a listener reading rows on changed
                        // already sees an ended retry cleared.
                        finish_retry_if_possible();
                        Q_EMIT changed();
                    }),
        };
    }
    Q_EMIT data_storeChanged();
    Q_EMIT changed();
}

QVariantList SitesModel::site_list() const {
    // Invalid (no list yet) counts as no site.
    return _store ? _store->sites().toList() : QVariantList{};
}

QList<SitesModel::site_t> SitesModel::get_sites() const {
    QList<site_t> result;
    for (const auto& entry : site_list()) {
        const QVariantMap site = entry.toMap();
        result.push_back({site.value("id").toString(), site.value("local_address").toString(),
                          site.value("name").toString(), site.value("remote_address").toString()});
    }
    return result;
}

// A null string stands for "no such site": an index out of range, no store, or an entry without an
// "id". The callers test for it with isNull.
QString SitesModel::id_at(int index) const {
    const QVariantList sites = site_list();
    if (index < 0 || index >= sites.size())
        return {};
    return sites[index].toMap().value("id").toString();
}

bool SitesModel::is_connecting(int index) const {
    const QString id = id_at(index);
    // QString's == treats null and empty as equal, so both sides are tested for null first;
    // otherwise an empty id would match "not connecting to anything".
    return _store && !id.isNull() && !_store->connecting_to_site_id().isNull() &&
           _store->connecting_to_site_id() == id;
}

bool SitesModel::has_connection_error(int index) const {
    const QString id = id_at(index);
    return _store && !id.isNull() && !_store->site_connection_error_id().isNull() &&
           _store->site_connection_error_id() == id;
}

bool SitesModel::is_retrying(int index) const {
    const QString id = id_at(index);
    return !id.isNull() && !_retrying_site_id.isNull() && _retrying_site_id == id;
}

// Gives positions in the full list: for "North", "South", "Northwest" and the query " north " the
// result is 0 and 2. A blank query keeps every site.
QList<int> SitesModel::filtered_site_indices() const {
    const QList<site_t> sites = get_sites();
    const QString query = _search_text.trimmed();
    QList<int> result;
    for (int i = 0; i < sites.size(); ++i) {
        if (query.isEmpty() || sites[i].name.contains(query, Qt::CaseInsensitive))
            result.push_back(i);
    }
    return result;
}

void SitesModel::enter_site(int index) {
    const QVariantList sites = site_list();
    if (!_store || index < 0 || index >= sites.size())
        return;
    _store->enter_site(sites[index].toMap());
}

void SitesModel::set_retry(const QString& id, bool elapsed) {
    if (id == _retrying_site_id && id.isNull() == _retrying_site_id.isNull() &&
        elapsed == _retry_minimum_elapsed)
        return;
    _retrying_site_id = id;
    _retry_minimum_elapsed = elapsed;
    Q_EMIT changed();
}

void SitesModel::retry_site(int index) {
    const QString id = id_at(index);
    if (id.isNull())
        return;
    // Set before enter_site, so that a change of the connecting id during that call finds the
    // retry in place with its minimum not yet elapsed, and leaves it alone.
    set_retry(id, false);
    const quint64 serial = ++_retry_serial;
    enter_site(index);
    QPointer<SitesModel> self(this);
    _queue.after(retry_minimum, [self, id, serial] {
        // A "Cancel" or another retry in the meantime ends this one's claim.
        if (!self || self->_retry_serial != serial || self->_retrying_site_id.isNull() ||
            self->_retrying_site_id != id)
            return;
        // The minimum is over. An attempt that failed after 200 ms is cleared by the next call, at
        // 1 s; one still running keeps its state until the store's connecting id changes.
        self->set_retry(self->_retrying_site_id, true);
        self->finish_retry_if_possible();
    });
}

void SitesModel::cancel() {
    // Makes the pending task of an earlier retry stale, even if the same site is retried before
    // that task runs.
    ++_retry_serial;
    set_retry(QString(), false);
    if (_store)
        _store->cancel_enter_site();
}

void SitesModel::finish_retry_if_possible() {
    if (!_retry_minimum_elapsed)
        return;
    const QString connecting = _store ? _store->connecting_to_site_id() : QString();
    // The retry holds as long as the store is still connecting to that very site; no connection,
    // or one to another site, ends it.
    const bool same = _retrying_site_id.isNull() == connecting.isNull() && _retrying_site_id == connecting;
    if (!same)
        set_retry(QString(), false);
}

bool SitesModel::is_link(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

QVariantList SitesModel::rows() const {
    const QList<site_t> sites = get_sites();
    QVariantList result;
    for (int index : filtered_site_indices()) {
        const site_t& site = sites[index];
        // The index is the one in the full list, so QML can hand it straight back to enter_site or
        // retry_site while a filter is on.
        result.push_back(QVariantMap{{"index", index},
                                     {"id", site.id},
                                     {"name", site.name},
                                     {"local_url", site.local_url},
                                     {"remote_address", site.remote_address},
                                     {"connecting", is_connecting(index)},
                                     {"failed", has_connection_error(index)},
                                     {"retrying", is_retrying(index)}});
    }
    return result;
}

bool SitesModel::shows_search() const {
    // Counts the unfiltered list, so the box does not vanish while a query narrows the rows: 10
    // sites hide it, 11 show it.
    return site_list().size() >= search_from;
}

QString SitesModel::no_match_text() const {
    if (_search_text.trimmed().isEmpty() || !filtered_site_indices().isEmpty())
        return {};
    return QStringLiteral("No sites match \u201c") + _search_text + QStringLiteral("\u201d.");
}

void SitesModel::set_search_text(const QString& text) {
    if (text == _search_text)
        return;
    _search_text = text;
    Q_EMIT search_textChanged();
    Q_EMIT changed();
}

#include "moc_SitesModel.cpp"
