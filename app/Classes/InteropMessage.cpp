/*
 * Reads the JSON text a page posts into a method name with optional arguments, picks the kind of
 * answerer, and makes page text fit for a log line. The result of parse goes to route as it is,
 * since an empty one has a route of its own. The page operations come from the caller, while the
 * notification names come from the list below, so a name added there is routed without a new test.
 * The bridge's own names are written out in route and again in bridgeMethods, and the two have to
 * stay in step.
 */
#include "app/Classes/InteropMessage.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

std::optional<InteropMessage> InteropMessage::parse(const QString& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString())
        return std::nullopt;
    InteropMessage message{method.toString(), std::nullopt};
    if (object.contains(QLatin1String("args"))) {
        const QJsonValue args = object.value(QLatin1String("args"));
        // A present "args" must be an object: {"method":"x","args":null} is refused as a whole,
        // while {"method":"x"} passes with args left empty.
        if (!args.isObject())
            return std::nullopt;
        message.args = args.toObject().toVariantMap();
    }
    return message;
}

InteropMessage::Route InteropMessage::route(const std::optional<InteropMessage>& message,
                                            const std::set<QString>& page_operations) {
    if (!message)
        return Route::Malformed;
    const QString& method = message->method;
    if (method == QLatin1String("showConfirmationDialog"))
        return Route::Confirmation;
    // Tested before "consoleLog" and "forceRedraw", so a page operation of that name wins over the
    // bridge's own, but none can take over the confirmation.
    if (page_operations.count(method))
        return Route::PageOperation;
    if (method == QLatin1String("consoleLog"))
        return Route::ConsoleLog;
    if (method == QLatin1String("forceRedraw"))
        return Route::ForceRedraw;
    if (notificationMethods().contains(method))
        return Route::Notification;
    return Route::Unknown;
}

QString InteropMessage::printable(QString text, qsizetype longest) {
    // Cutting first bounds the loop, and each replacement is one character for one, so the length
    // holds.
    text.truncate(longest);
    for (auto& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    return text;
}

QString InteropMessage::consoleText(const std::optional<QVariantMap>& args) {
    const QVariant value = args ? args->value(QStringLiteral("args")) : QVariant();
    if (value.metaType().id() == QMetaType::QString)
        return printable(value.toString());
    // A JSON document holds an array or object at its top, hence the list: 5 becomes [5], and 3 -
    // 2 = 1 byte after the bracket is kept. Missing args log as null.
    const QByteArray array = QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact);
    // [value] without its brackets.
    return printable(QString::fromUtf8(array.mid(1, array.size() - 2)));
}

const QStringList& InteropMessage::bridgeMethods() {
    static const QStringList methods{QStringLiteral("showConfirmationDialog"), QStringLiteral("consoleLog"),
                                     QStringLiteral("forceRedraw")};
    return methods;
}

const QStringList& InteropMessage::notificationMethods() {
    static const QStringList methods{QStringLiteral("setUser"),
                                     QStringLiteral("loadRecording"),
                                     QStringLiteral("openLivestreamWindow"),
                                     QStringLiteral("openCameraPreviewWindow"),
                                     QStringLiteral("openUrlInDefaultBrowser"),
                                     QStringLiteral("playTag")};
    return methods;
}
