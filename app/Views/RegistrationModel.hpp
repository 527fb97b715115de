#pragma once

// The customer-code screen's state, made with the screen: the typed code, a lookup running,
// a rejected code, and the confirmation shown for 1.5 s before the code is stored and the
// application state restarted. The lookup starts 1 s after a submission; only a complete code
// is submitted, and only once while a lookup runs. Main thread only.

#include "app/Classes/DataStore.hpp"
#include "platform/dispatch/main_queue.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

class RegistrationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QString customer_code READ customer_code WRITE set_customer_code NOTIFY customer_codeChanged)
    Q_PROPERTY(bool is_validating READ is_validating NOTIFY is_validatingChanged)
    Q_PROPERTY(bool is_invalid_code READ is_invalid_code NOTIFY is_invalid_codeChanged)
    Q_PROPERTY(bool show_valid_feedback READ show_valid_feedback NOTIFY show_valid_feedbackChanged)
    Q_PROPERTY(bool can_submit READ can_submit NOTIFY can_submitChanged)
    Q_PROPERTY(bool field_enabled READ field_enabled NOTIFY field_enabledChanged)

public:
    static constexpr platform::main_queue_t::duration_t lookup_delay{1000};
    static constexpr platform::main_queue_t::duration_t feedback_time{1500};

    // On the Qt main queue; QML sets the state object.
    explicit RegistrationModel(QObject* parent = nullptr);
    RegistrationModel(DataStore* store, platform::main_queue_t& queue, QObject* parent = nullptr);

    Q_INVOKABLE void submit();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    QString customer_code() const { return _customer_code; }
    void set_customer_code(const QString& code);
    bool is_validating() const { return _is_validating; }
    bool is_invalid_code() const { return _is_invalid_code; }
    bool show_valid_feedback() const { return _show_valid_feedback; }
    bool can_submit() const;
    bool field_enabled() const { return !_is_validating && !_show_valid_feedback; }

Q_SIGNALS:
    void data_storeChanged();
    void customer_codeChanged();
    void is_validatingChanged();
    void is_invalid_codeChanged();
    void show_valid_feedbackChanged();
    void can_submitChanged();
    void field_enabledChanged();

private:
    void lookup();
    void on_valid();
    void on_rejected();
    void confirm();
    void set_flags(bool validating, bool invalid, bool feedback);

    QPointer<DataStore> _store;
    platform::main_queue_t& _queue;
    QString _customer_code;
    bool _is_validating = false;
    bool _is_invalid_code = false;
    bool _show_valid_feedback = false;
};
