/*
 * Builds a User from the site's JSON and hashes it over the same fields that equality compares.
 * Missing preferences don't fail the parse.
 */
#include "app/Classes/User.hpp"

#include "app/Classes/JsonValue.hpp"

std::optional<User> User::fromJson(const QVariantMap& object) {
    const auto id = JsonValue::uuid(object.value("id"));
    const QVariant name = object.value("name");
    if (!id || !JsonValue::isText(name))
        return std::nullopt;
    User user{*id, name.toString(), {}};
    const QVariant preferences = object.value("preferences");
    const QVariantMap members = JsonValue::isObject(preferences) ? preferences.toMap() : QVariantMap{};
    // Entry i comes from "default_tag_name_<i>", for i from 0 to 4; a missing or non-text name
    // still adds an empty entry, keeping positions fixed.
    for (int i = 0; i < 5; ++i) {
        const QVariant tag = members.value(QStringLiteral("default_tag_name_%1").arg(i));
        user.preferences.default_tag_names.push_back(JsonValue::isText(tag) ? std::optional(tag.toString())
                                                                            : std::nullopt);
    }
    return user;
}

size_t qHash(const UserPreferences& preferences, size_t seed) {
    // Hashing has_value too keeps no name apart from an empty one.
    for (const auto& name : preferences.default_tag_names)
        seed = qHashMulti(seed, name.has_value(), name.value_or(QString()));
    return seed;
}

size_t qHash(const User& user, size_t seed) {
    return qHashMulti(seed, user.id, user.name, user.preferences);
}
