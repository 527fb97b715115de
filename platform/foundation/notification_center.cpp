/*
 * Delivers named notifications to registered handlers through Qt's event loop. post packs name,
 * sender and user info into a queued call, and deliver picks the matching observers when that call
 * runs on the centre's thread. Threads share the observer list under one mutex, which is not held
 * while a handler runs.
 */
#include "platform/foundation/notification_center.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace platform {

notification_center_t& notification_center_t::default_center() {
    static notification_center_t* center = [] {
        auto* made = new notification_center_t;
        // If there is no application object at first use, the centre stays on the thread that made
        // it.
        if (auto* application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *center;
}

notification_center_t::notification_center_t(QObject* parent) : QObject(parent) {}

notification_center_t::observer_id_t notification_center_t::add_observer(const QString& name,
                                                                         const void* sender, QObject* context,
                                                                         handler_t handler) {
    std::lock_guard lock(_mutex);
    // Counting up before use makes the first id 1, and removed ids are not handed out again.
    const auto id = ++_last_id;
    _observers.push_back(observer_t{id, name, sender, QPointer<QObject>(context), std::move(handler)});
    return id;
}

void notification_center_t::remove_observer(observer_id_t id) {
    std::lock_guard lock(_mutex);
    std::erase_if(_observers, [id](const observer_t& observer) { return observer.id == id; });
}

void notification_center_t::remove_observers(const QObject* context) {
    std::lock_guard lock(_mutex);
    std::erase_if(_observers, [context](const observer_t& observer) { return observer.context == context; });
}

void notification_center_t::post(const QString& name, const void* sender, const QVariantMap& user_info) {
    // Always queued, also on the centre's own thread: a poster never runs observers inside its call.
    QMetaObject::invokeMethod(
        this, [this, notification = notification_t{name, sender, user_info}] { deliver(notification); },
        Qt::QueuedConnection);
}

void notification_center_t::deliver(const notification_t& notification) {
    // Handlers are copied with their ids because the observer list may change while they run. An
    // observer added by a handler does not hear the notification being delivered.
    std::vector<std::pair<observer_id_t, handler_t>> chosen;
    {
        std::lock_guard lock(_mutex);
        // Observers whose context has been destroyed are cleared out here, at the next delivery of
        // whatever name.
        std::erase_if(_observers, [](const observer_t& observer) { return observer.context.isNull(); });
        for (const auto& observer : _observers)
            if (observer.name == notification.name &&
                (!observer.sender || observer.sender == notification.sender))
                chosen.emplace_back(observer.id, observer.handler);
    }
    // Handlers run without the lock, so they may observe and post; one removed meanwhile is skipped.
    for (auto& [id, handler] : chosen) {
        bool still_there;
        {
            // Asked again before each call, since an earlier handler may have removed this
            // observer or destroyed its context.
            std::lock_guard lock(_mutex);
            still_there =
                std::any_of(_observers.begin(), _observers.end(), [id = id](const observer_t& observer) {
                    return observer.id == id && !observer.context.isNull();
                });
        }
        if (still_there)
            handler(notification);
    }
}

} // namespace platform

#include "moc_notification_center.cpp"
