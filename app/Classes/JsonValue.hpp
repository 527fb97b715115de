#pragma once

// Reading JSON values as the site API client delivers them (QVariant from QJsonDocument): a
// JSON string is a QString, a JSON number one of the numeric types, never a bool.

#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace JsonValue {

bool isText(const QVariant& value);
bool isNumber(const QVariant& value);
bool isObject(const QVariant& value);
bool isArray(const QVariant& value);
// True for the number 1 only (not true, not "1").
bool isNumberOne(const QVariant& value);
// A JSON string holding 8-4-4-4-12 hexadecimal text; none otherwise.
std::optional<QUuid> uuid(const QVariant& value);
// The id as the service writes it: lower case, no braces.
QString text(const QUuid& id);

} // namespace JsonValue
