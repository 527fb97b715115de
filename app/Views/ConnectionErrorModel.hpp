#pragma once

// The connection-error screen's state, made with the screen: the failure text and "Connect",
// which repeats the customer lookup 1 s later with the stored code; a success hands the sites
// to the application state 1.5 s after the answer, a failure shows its own reason at once.
// Main thread only. Delayed steps outlive the screen: the application state still gets the
// lookup and its sites after the screen is gone.

#include "app/Classes/DataStore.hpp"
#include "platform/dispatch/main_queue.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class ConnectionErrorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(bool is_connecting READ is_connecting NOTIFY changed)
    Q_PROPERTY(bool connection_error READ connection_error NOTIFY changed)
    Q_PROPERTY(QString error_message READ get_error_message NOTIFY changed)

public:
    static constexpr platform::main_queue_t::duration_t lookup_delay{1000};
    static constexpr platform::main_queue_t::duration_t hand_over_delay{1500};

    // On the Qt main queue; QML sets the state object.
    explicit ConnectionErrorModel(QObject* parent = nullptr);
    ConnectionErrorModel(DataStore* store, platform::main_queue_t& queue, QObject* parent = nullptr);

    Q_INVOKABLE void submit();
    QString get_error_message() const;

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    bool is_connecting() const { return _is_connecting; }
    bool connection_error() const { return _connection_error; }

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void set_connecting(bool connecting);
    void failed(std::optional<KorvaneApiError> error);

    QPointer<DataStore> _store;
    platform::main_queue_t& _queue;
    bool _is_connecting = false;
    bool _connection_error = true;
    // The reason shown: the start-up lookup's until a repeated lookup fails.
    std::optional<std::optional<KorvaneApiError>> _error;
};
