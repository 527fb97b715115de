#pragma once

// Sites as they travel between the sites service and the user interface, and as they are stored:
// a map of exactly five texts, "id", "name", "hostname" ("" when the service gave none),
// "local_address" and "remote_address".

#include "schemas/site.hpp"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace SiteDictionary {

QVariantMap fromSite(const korvane::schemas::site_t& site);

// Through the dictionary's JSON text and the core's site reader; throws on a value the reader
// refuses (an id that is no UUID).
korvane::schemas::site_t toSite(const QVariantMap& dictionary);
std::vector<korvane::schemas::site_t> toSites(const QVariantList& dictionaries);

// The site dictionaries of a customer answer ({"json": customer}), in the answer's order.
// Throws std::exception with a readable text on malformed JSON, a missing "json", a value of
// the wrong type or an id that is no UUID.
QVariantList fromCustomerAnswer(const QByteArray& body);

} // namespace SiteDictionary
