#pragma once

// The user's settings: one settings file, values of any kind QVariant holds (nested maps and
// lists too), and a change signal naming the key. The file is the one KORVANE_SETTINGS names,
// else the user's own, so a run can use a profile of its own and tests a temporary one.
//
// Reads and writes may come from any thread; change signals are emitted on the writer's.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class settings_store_t : public QObject {
    Q_OBJECT
public:
    // KORVANE_SETTINGS when set and not empty, else "korvane/korvane.conf" in the user's
    // configuration folder.
    static QString default_file();

    explicit settings_store_t(const QString& file = default_file(), QObject* parent = nullptr);

    // The process's store over default_file(), made on first use: the process-wide services
    // share it, so they never hold diverging copies of one file.
    static std::shared_ptr<settings_store_t> shared();

    QString file() const;
    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    void set_value(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes to the file now.
    void sync();

    // The same file as a QSettings object, for code that takes one (the session player).
    std::shared_ptr<QSettings> settings() const { return _settings; }

    // Calls the function on context's thread whenever the key changes, while context lives.
    QMetaObject::Connection observe(const QString& key, QObject* context,
                                    std::function<void(const QVariant&)> function);

Q_SIGNALS:
    void changed(const QString& key);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<QSettings> _settings;
};

} // namespace platform
