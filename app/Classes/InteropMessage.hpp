#pragma once

// A page's request to the native side, as the "interop" handler receives it: a JSON object
// text with a text "method" and an optional object "args". What a page may ask for is a fixed
// list: the bridge's own requests, the page operations its delegate declares, and the requests
// the application observes as notifications.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <set>

struct InteropMessage {
    QString method;
    // Absent when the body had no "args".
    std::optional<QVariantMap> args;

    // None for a body that is not a JSON object with a text "method" and, when present, an
    // object "args".
    static std::optional<InteropMessage> parse(const QString& body);

    // Who answers a body, in this order: the confirmation alert, the delegate's page operations
    // (by name), the bridge's own requests, the notifications; anything else is ignored.
    enum class Route {
        Malformed,
        Confirmation,
        PageOperation,
        ConsoleLog,
        ForceRedraw,
        Notification,
        Unknown
    };
    static Route route(const std::optional<InteropMessage>& message,
                       const std::set<QString>& page_operations);

    // The text a "consoleLog" request logs: its "args" member (a text as it is, anything else as
    // JSON), without control characters, at most 1,000 characters.
    static QString consoleText(const std::optional<QVariantMap>& args);
    // Outside text for a log line: control characters as blanks, at most that long.
    static QString printable(QString text, qsizetype longest = 1000);

    // Answered by the bridge itself.
    static const QStringList& bridgeMethods();
    // Posted as notifications of the same name.
    static const QStringList& notificationMethods();
};
