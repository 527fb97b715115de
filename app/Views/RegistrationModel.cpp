/*
 * Takes a typed code through validation in steps, with the current step held in three flags that
 * only set_flags() changes. submit() marks the code as validating and waits, then lookup() asks
 * the store. A good answer leads to on_valid(), which shows the confirmation and later calls
 * confirm(); a bad one leads to on_rejected(), which opens the field again. The delayed steps and
 * the store's answers go through a guarded pointer, since the model may be gone when they arrive.
 */
#include "app/Views/RegistrationModel.hpp"

#include "app/Views/CustomerCode.hpp"

RegistrationModel::RegistrationModel(QObject* parent)
    : RegistrationModel(nullptr, platform::qt_main_queue_t::shared(), parent) {}

RegistrationModel::RegistrationModel(DataStore* store, platform::main_queue_t& queue, QObject* parent)
    : QObject(parent), _store(store), _queue(queue) {}

void RegistrationModel::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    _store = store;
    Q_EMIT data_storeChanged();
}

void RegistrationModel::set_customer_code(const QString& code) {
    if (code == _customer_code)
        return;
    // can_submit() is computed, not stored, so it is compared across the change: going from one
    // incomplete code to another signals only the code.
    const bool could = can_submit();
    _customer_code = code;
    Q_EMIT customer_codeChanged();
    if (could != can_submit())
        Q_EMIT can_submitChanged();
}

bool RegistrationModel::can_submit() const {
    return !_is_validating && !_show_valid_feedback && CustomerCode::complete(_customer_code);
}

void RegistrationModel::set_flags(bool validating, bool invalid, bool feedback) {
    // Both computed values are read before any flag moves and compared after all have. From
    // validating to the confirmation, both stay false throughout and neither signals.
    const bool could = can_submit();
    const bool enabled = field_enabled();
    if (validating != _is_validating) {
        _is_validating = validating;
        Q_EMIT is_validatingChanged();
    }
    if (invalid != _is_invalid_code) {
        _is_invalid_code = invalid;
        Q_EMIT is_invalid_codeChanged();
    }
    if (feedback != _show_valid_feedback) {
        _show_valid_feedback = feedback;
        Q_EMIT show_valid_feedbackChanged();
    }
    if (could != can_submit())
        Q_EMIT can_submitChanged();
    if (enabled != field_enabled())
        Q_EMIT field_enabledChanged();
}

void RegistrationModel::submit() {
    // A repeated Enter or click while a lookup runs, or during the confirmation, is ignored, and
    // an incomplete code never goes out.
    if (!can_submit())
        return;
    // This also clears an earlier rejection, which typing a new code leaves in place.
    set_flags(true, false, false);
    QPointer<RegistrationModel> self(this);
    _queue.after(lookup_delay, [self] {
        if (self)
            self->lookup();
    });
}

void RegistrationModel::lookup() {
    // The store may be unset or destroyed during the delay. Ending as a rejection clears the
    // validating flag, which would otherwise keep the field disabled.
    if (!_store) {
        on_rejected();
        return;
    }
    QPointer<RegistrationModel> self(this);
    _store->get_sites_for_customer_code(
        _customer_code,
        [self](QVariantList) {
            if (self)
                self->on_valid();
        },
        [self](KorvaneApiError) {
            if (self)
                self->on_rejected();
        });
}

void RegistrationModel::on_valid() {
    set_flags(false, false, true);
    QPointer<RegistrationModel> self(this);
    _queue.after(feedback_time, [self] {
        if (self)
            self->confirm();
    });
}

void RegistrationModel::on_rejected() {
    set_flags(false, true, false);
}

void RegistrationModel::confirm() {
    set_flags(false, false, false);
    if (!_store)
        return;
    // Held: start may select another screen, which destroys this one.
    QPointer<DataStore> store = _store;
    store->set_customer_code(_customer_code);
    store->start();
}

#include "moc_RegistrationModel.cpp"
