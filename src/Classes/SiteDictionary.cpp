/*
 * Converts sites between the core's structs, the interface's maps and the service's JSON answer,
 * without keeping any state. The way into the structs runs through JSON text, which leaves parsing
 * and checking to the core's readers; their exceptions pass through to the caller.
 */
#include "Classes/SiteDictionary.hpp"

#include "schemas/customer.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace SiteDictionary {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

QVariantMap fromSite(const korvane::schemas::site_t& site) {
    // A UUID's text is plain ASCII, so Latin-1 suffices for the id, while the other texts are read
    // as UTF-8.
    return QVariantMap{{"id", QString::fromLatin1(site.id.c_str())},
                       {"name", text(site.name)},
                       {"hostname", text(site.hostname.value_or(""))},
                       {"local_address", text(site.local_address)},
                       {"remote_address", text(site.remote_address)}};
}

korvane::schemas::site_t toSite(const QVariantMap& dictionary) {
    const QByteArray json =
        QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact);
    return nlohmann::json::parse(json.toStdString()).get<korvane::schemas::site_t>();
}

std::vector<korvane::schemas::site_t> toSites(const QVariantList& dictionaries) {
    std::vector<korvane::schemas::site_t> sites;
    sites.reserve(static_cast<std::size_t>(dictionaries.size()));
    // One refused dictionary throws out of the whole call, so no partial list comes back. An
    // element that is no map is passed on as an empty one.
    for (const auto& dictionary : dictionaries)
        sites.push_back(toSite(dictionary.toMap()));
    return sites;
}

QVariantList fromCustomerAnswer(const QByteArray& body) {
    const auto answer = nlohmann::json::parse(body.begin(), body.end());
    if (!answer.is_object() || !answer.contains("json"))
        throw std::runtime_error("the answer has no \"json\" member");
    const auto customer = answer.at("json").get<korvane::schemas::customer_t>();
    QVariantList sites;
    for (const auto& site : customer.sites)
        sites.push_back(fromSite(site));
    return sites;
}

} // namespace SiteDictionary
