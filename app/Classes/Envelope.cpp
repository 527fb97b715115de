/*
 * Turns response bytes into a checked payload or a diagnostic line through a run of checks, where
 * the first to fail decides the result.
 */
#include "app/Classes/Envelope.hpp"

#include "app/Classes/JsonValue.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantMap>

namespace Envelope {

Reading read(const QByteArray& body, Payload expected) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("JSON parsing error: ") + error.errorString()};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("Top-level JSON is not a dictionary.")};
    const QVariantMap top = document.object().toVariantMap();
    const QVariant meta = top.value("_meta");
    // toMap() gives an empty map when _meta is not an object, so this lookup can run before the
    // type check below.
    const QVariant status = meta.toMap().value("status");
    if (!JsonValue::isObject(meta) || !JsonValue::isText(status) ||
        status.toString() != QLatin1String("SUCCESS")) {
        // A JSON document needs an array or object at its top, so _meta is wrapped in a list to
        // print any kind of value, and the outer brackets are then cut off: ["x"] becomes "x".
        const QString text = top.contains("_meta")
                                 ? QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{meta})
                                                         .toJson(QJsonDocument::Compact)
                                                         .chopped(1)
                                                         .mid(1))
                                 : QStringLiteral("nil");
        return {std::nullopt, QStringLiteral("API returned non-success status: ") + text};
    }
    const QVariant payload = top.value("json");
    const bool fits =
        expected == Payload::Object ? JsonValue::isObject(payload) : JsonValue::isArray(payload);
    if (!fits)
        return {std::nullopt, {}};
    // An empty array passes; a single element that is not an object rejects the whole payload.
    if (expected == Payload::Array)
        for (const auto& element : payload.toList())
            if (!JsonValue::isObject(element))
                return {std::nullopt, {}};
    return {payload, {}};
}

} // namespace Envelope
