#include "desktop/Application/UrlEvent.hpp"

#include "schemas/uuid.hpp"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <string>

namespace {

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// Strict decoding: a "%" not followed by two hexadecimal digits, or bytes that are not UTF-8,
// fail the whole text.
std::optional<QString> percent_decoded(const QString& text) {
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hex_value(encoded[i + 1]);
        const int low = hex_value(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The value of the first item of that name; none when it has no value.
std::optional<QString> first_value(const QList<std::pair<QString, QString>>& items, const QString& name) {
    for (const auto& [key, value] : items)
        if (key == name) {
            if (value.isEmpty())
                return std::nullopt;
            return value;
        }
    return std::nullopt;
}

std::optional<QString> identifier(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    const auto id = korvane::schemas::uuid_t::try_parse(value->toStdString());
    if (!id)
        return std::nullopt;
    return QString::fromStdString(std::string(*id));
}

} // namespace

std::optional<UrlEvent> UrlEvent::parse(const QString& text) {
    const auto decoded = percent_decoded(text);
    if (!decoded)
        return std::nullopt;
    const QUrl url(*decoded, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    const auto site = identifier(first_value(items, QStringLiteral("site")));
    const auto session = identifier(first_value(items, QStringLiteral("session")));
    if (!site || !session)
        return std::nullopt;
    return UrlEvent{*site, *session};
}
