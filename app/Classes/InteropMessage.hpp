#pragma once

// A page's request to the native side, as the "interop" handler receives it: a JSON object
// text with a text "method" and an optional object "args". What a page may ask for is a fixed
// list: the bridge's own requests, the page operations its delegate declares, and the requests
// the application observes as notifications.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct InteropMessage {
    QString method;
    // Absent when the body had no "args".
    std::optional<QVariantMap> args;

    // None for a body that is not a JSON object with a text "method" and, when present, an
    // object "args".
    static std::optional<InteropMessage> parse(const QString& body);

    // Answered by the bridge itself.
    static const QStringList& bridgeMethods();
    // Posted as notifications of the same name.
    static const QStringList& notificationMethods();
};
