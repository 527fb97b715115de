#pragma once

// Named notifications between parts that hold no reference to each other. A post from any
// thread is delivered later on the centre's thread (the main thread for the default centre), to
// every observer of the name whose sender filter is empty or the posting object.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

struct notification_t {
    QString name;
    // Only compared, never dereferenced: the sender may be gone by delivery.
    const void* sender = nullptr;
    QVariantMap user_info;
};

class notification_center_t : public QObject {
    Q_OBJECT
public:
    using observer_id_t = std::uint64_t;
    using handler_t = std::function<void(const notification_t&)>;

    // Made on first use; lives on the thread of the application object.
    static notification_center_t& default_center();

    explicit notification_center_t(QObject* parent = nullptr);

    // The handler runs on the centre's thread while context lives (or until removed). A sender
    // of null hears every poster of the name.
    observer_id_t add_observer(const QString& name, const void* sender, QObject* context, handler_t handler);
    void remove_observer(observer_id_t id);
    // Ends every observation made with the context.
    void remove_observers(const QObject* context);

    void post(const QString& name, const void* sender = nullptr, const QVariantMap& user_info = {});

private:
    struct observer_t {
        observer_id_t id;
        QString name;
        const void* sender;
        QPointer<QObject> context;
        handler_t handler;
    };
    void deliver(const notification_t& notification);

    std::mutex _mutex;
    observer_id_t _last_id = 0;
    std::vector<observer_t> _observers;
};

} // namespace platform
