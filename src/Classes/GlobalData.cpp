/*
 * Joins two places that hold user data: the current user's id lives in memory under a mutex, while
 * the details of users live in the settings under their ids. A message goes through setUser, which
 * changes the id first and then writes the entry; getUserName goes the same way back, from the id
 * to the stored entry. The functions for documents and JSON files keep no state and can be called
 * without an instance.
 */
#include "Classes/GlobalData.hpp"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

namespace {

korvane::schemas::uuid_t new_run_id() {
    return korvane::schemas::uuid_t(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
}

} // namespace

GlobalData& GlobalData::sharedInstance() {
    static GlobalData instance(platform::settings_store_t::shared());
    return instance;
}

GlobalData::GlobalData(std::shared_ptr<platform::settings_store_t> settings)
    : _settings(std::move(settings)), _run_id(new_run_id()) {}

void GlobalData::setUser(const QVariantMap& message) {
    const QVariantMap user = message.value("user").toMap();
    const QVariant id = user.value("id");
    // An id of another type counts as no id: the number 7 is refused here, though toString would
    // have made "7" of it.
    if (id.metaType().id() != QMetaType::QString || id.toString().isEmpty()) {
        std::lock_guard lock(_mutex);
        _user_id.reset();
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _user_id = id.toString();
    }
    QVariantMap entry;
    // The entry is built only from keys the message has and then replaces the older entry whole,
    // so a message without a name drops the name stored before.
    for (const char* key : {"email", "name"})
        if (user.contains(key))
            entry.insert(key, user.value(key));
    QVariantMap users = _settings->value(usersKey).toMap();
    users.insert(id.toString(), entry);
    _settings->set_value(usersKey, users);
    _settings->sync();
}

std::optional<QString> GlobalData::getUserId() const {
    std::lock_guard lock(_mutex);
    return _user_id;
}

std::optional<QString> GlobalData::getUserName() const {
    const auto id = getUserId();
    if (!id)
        return std::nullopt;
    const QVariantMap users = _settings->value(usersKey).toMap();
    const auto entry = users.constFind(*id);
    // A user stored without a name gives none, not an empty string.
    if (entry == users.constEnd() || !entry->toMap().contains("name"))
        return std::nullopt;
    return entry->toMap().value("name").toString();
}

QString GlobalData::documentDir() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString GlobalData::documentPath(const QString& name) {
    return QDir(documentDir()).filePath(name);
}

std::optional<QVariant> GlobalData::loadJSON(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.toVariant();
}
