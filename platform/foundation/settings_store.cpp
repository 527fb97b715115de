/*
 * Guards one INI-format QSettings object with a mutex and announces changes by key. Writers store
 * under the lock and emit changed after releasing it; observe filters that signal and reads the
 * value back for its callback.
 */
#include "platform/foundation/settings_store.hpp"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString settings_store_t::default_file() {
    const QString named = qEnvironmentVariable("KORVANE_SETTINGS");
    if (!named.isEmpty())
        return named;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("korvane/korvane.conf"));
}

settings_store_t::settings_store_t(const QString& file, QObject* parent)
    : QObject(parent), _settings(std::make_shared<QSettings>(file, QSettings::IniFormat)) {}

std::shared_ptr<settings_store_t> settings_store_t::shared() {
    // The static holds a reference of its own, so the store stays alive when all callers have let
    // go of theirs.
    static const auto store = std::make_shared<settings_store_t>();
    return store;
}

QString settings_store_t::file() const {
    return _settings->fileName();
}

QVariant settings_store_t::value(const QString& key, const QVariant& fallback) const {
    std::lock_guard lock(_mutex);
    return _settings->value(key, fallback);
}

bool settings_store_t::contains(const QString& key) const {
    std::lock_guard lock(_mutex);
    return _settings->contains(key);
}

void settings_store_t::set_value(const QString& key, const QVariant& value) {
    {
        std::lock_guard lock(_mutex);
        _settings->setValue(key, value);
    }
    // Emitted after the lock is released: an observer called directly reads through value, which
    // takes the same non-recursive mutex. It is sent even when the new value equals the old.
    Q_EMIT changed(key);
}

void settings_store_t::remove(const QString& key) {
    {
        std::lock_guard lock(_mutex);
        _settings->remove(key);
    }
    Q_EMIT changed(key);
}

void settings_store_t::sync() {
    std::lock_guard lock(_mutex);
    _settings->sync();
}

QMetaObject::Connection settings_store_t::observe(const QString& key, QObject* context,
                                                  std::function<void(const QVariant&)> function) {
    // The value is read when the callback runs, not when the signal is sent, so after two quick
    // writes a queued observer may see the later value twice. After a removal it gets an invalid
    // QVariant.
    return connect(this, &settings_store_t::changed, context,
                   [this, key, function = std::move(function)](const QString& changed_key) {
                       if (changed_key == key)
                           function(value(key));
                   });
}

} // namespace platform

#include "moc_settings_store.cpp"
