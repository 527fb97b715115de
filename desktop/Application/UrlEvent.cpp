/*
 * Reduces a URL's text to two identifiers, or to none at the first thing wrong. parse decodes the
 * text, has QUrl read the result strictly, and sends each wanted query item through first_value
 * and then identifier, which hands a missing value on as none.
 */
#include "desktop/Application/UrlEvent.hpp"

#include "schemas/uuid.hpp"
#include "utils/url.hpp"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <string>

namespace {

// A "%" not followed by two hexadecimal digits, or bytes that are not UTF-8 once decoded, fail
// the whole text.
std::optional<QString> percent_decoded(const QString& text) {
    // Decoding works on bytes: "%C3%A9" becomes two bytes here and one character in the UTF-8 step
    // below.
    const auto bytes = korvane::percent_decode(text.toStdString());
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The value of the first item of that name; none when it has no value.
std::optional<QString> first_value(const QList<std::pair<QString, QString>>& items, const QString& name) {
    for (const auto& [key, value] : items)
        if (key == name) {
            // The first match decides even when empty: "site=&site=<uuid>" gives none.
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
    // The text comes from the parsed identifier, not from the input's own spelling.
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
