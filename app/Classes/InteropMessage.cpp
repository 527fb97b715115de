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
        if (!args.isObject())
            return std::nullopt;
        message.args = args.toObject().toVariantMap();
    }
    return message;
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
