/*
 * Reads sessions out of JSON maps, refusing an entry whole rather than filling gaps, and hashes
 * the same fields that equality compares.
 */
#include "app/Classes/Session.hpp"

#include "app/Classes/JsonValue.hpp"

std::optional<Session> Session::fromJson(const QVariantMap& object) {
    const auto id = JsonValue::uuid(object.value("id"));
    const QVariant name = object.value("name");
    const QVariant court = object.value("court");
    if (!id || !JsonValue::isText(name) || !JsonValue::isObject(court))
        return std::nullopt;
    const QVariant court_name = court.toMap().value("name");
    if (!JsonValue::isText(court_name))
        return std::nullopt;
    return Session{*id, name.toString(), Court{court_name.toString()}};
}

QList<Session> Session::listFromJson(const QVariantList& array) {
    QList<Session> sessions;
    // An element that is no object converts to an empty map, so it fails on its missing id and is
    // skipped like other unreadable ones.
    for (const auto& element : array)
        if (auto session = fromJson(element.toMap()))
            sessions.push_back(*session);
    return sessions;
}

size_t qHash(const Court& court, size_t seed) {
    return qHashMulti(seed, court.name);
}

size_t qHash(const Session& session, size_t seed) {
    return qHashMulti(seed, session.id, session.name, session.court);
}
