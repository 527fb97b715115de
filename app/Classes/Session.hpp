#pragma once

// A recording that runs now, as "/api/v2/recordings/active" lists it, with its court's name. A
// plain value: compared and hashed over all its fields.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

struct Court {
    QString name;

    friend bool operator==(const Court&, const Court&) = default;
};

struct Session {
    QUuid id;
    QString name;
    Court court;

    friend bool operator==(const Session&, const Session&) = default;

    // None when "id", "name" or "court" -> "name" is missing or of another type.
    static std::optional<Session> fromJson(const QVariantMap& object);
    // The sessions of the answer in order; elements that do not read are left out.
    static QList<Session> listFromJson(const QVariantList& array);
};

size_t qHash(const Court& court, size_t seed = 0);
size_t qHash(const Session& session, size_t seed = 0);
