#pragma once

// The signed-in user as the site's "/api/v2/users/<id>" answers: id, name and the names of the
// five default tag buttons. A plain value: compared and hashed over all its fields.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

struct UserPreferences {
    // Always five entries: entry i names default tag button i, or none.
    QList<std::optional<QString>> default_tag_names;

    friend bool operator==(const UserPreferences&, const UserPreferences&) = default;
};

struct User {
    QUuid id;
    QString name;
    UserPreferences preferences;

    friend bool operator==(const User&, const User&) = default;

    // None when "id" (a UUID) or "name" (a text) is missing or of another type.
    static std::optional<User> fromJson(const QVariantMap& object);
};

size_t qHash(const UserPreferences& preferences, size_t seed = 0);
size_t qHash(const User& user, size_t seed = 0);
