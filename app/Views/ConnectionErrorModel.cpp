/*
 * Runs a repeated customer lookup as a chain of delayed steps on the queue. submit() enters the
 * connecting state, waits, and asks the store for the sites; the answer is either handed to the
 * store after a second delay or ends in failed(). The steps hold guarded pointers to the model and
 * the store, since either can be destroyed while a step is pending.
 */
#include "app/Views/ConnectionErrorModel.hpp"

ConnectionErrorModel::ConnectionErrorModel(QObject* parent)
    : ConnectionErrorModel(nullptr, platform::qt_main_queue_t::shared(), parent) {}

ConnectionErrorModel::ConnectionErrorModel(DataStore* store, platform::main_queue_t& queue, QObject* parent)
    : QObject(parent), _store(store), _queue(queue) {
    if (store)
        connect(store, &DataStore::last_errorChanged, this, &ConnectionErrorModel::changed);
}

void ConnectionErrorModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (store)
        connect(store, &DataStore::last_errorChanged, this, &ConnectionErrorModel::changed);
    Q_EMIT data_storeChanged();
    Q_EMIT changed();
}

QString ConnectionErrorModel::get_error_message() const {
    // An _error that is set but holds no reason still hides the store's last error, so
    // failed(std::nullopt) leads to the general message below.
    const std::optional<KorvaneApiError> error =
        _error ? *_error : (_store ? _store->last_error() : std::nullopt);
    if (error == KorvaneApiError::CustomerNotFound)
        return QStringLiteral("Customer code does not exist.");
    return QStringLiteral("Connection error. Please try again.");
}

void ConnectionErrorModel::set_connecting(bool connecting) {
    // The two flags are kept opposite to each other; nothing is announced when both already match
    // the request.
    if (connecting == _is_connecting && connecting != _connection_error)
        return;
    _is_connecting = connecting;
    _connection_error = !connecting;
    Q_EMIT changed();
}

void ConnectionErrorModel::failed(std::optional<KorvaneApiError> error) {
    _error = error;
    _is_connecting = false;
    _connection_error = true;
    Q_EMIT changed();
}

void ConnectionErrorModel::submit() {
    // Connecting lasts until the sites are handed over or the lookup fails, so further presses in
    // that time start no second lookup.
    if (_is_connecting)
        return;
    set_connecting(true);
    QPointer<ConnectionErrorModel> self(this);
    QPointer<DataStore> store = _store;
    // The steps can run after the model is gone, so they take the queue's address instead of
    // reaching it through the model. The queue must outlive them.
    platform::main_queue_t* queue = &_queue;
    _queue.after(lookup_delay, [self, store, queue] {
        // A destroyed store gives an empty code, so the return below also protects the use of
        // store after it.
        const QString code = store ? store->customer_code() : QString();
        if (code.isEmpty()) {
            // Nothing to look up: back to the failed state rather than connecting for ever.
            if (self)
                self->failed(std::nullopt);
            return;
        }
        store->get_sites_for_customer_code(
            code,
            [self, store, queue](QVariantList sites) {
                queue->after(hand_over_delay, [self, store, sites = std::move(sites)] {
                    if (store)
                        store->on_sites_received(sites);
                    if (self)
                        self->set_connecting(false);
                });
            },
            [self](KorvaneApiError error) {
                if (self)
                    self->failed(error);
            });
    });
}

#include "moc_ConnectionErrorModel.cpp"
