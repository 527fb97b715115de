#pragma once

// A URL event names a site and a session to open: "<scheme>://...?site=<uuid>&session=<uuid>".
// The whole text is percent-decoded before it is parsed, so an encoded "?", "&" or "=" acts as
// one. Both values must be identifiers: no other text from outside reaches a request path.

#include <QString>

#include <optional>

struct UrlEvent {
    // Lower-case identifiers.
    QString site_id;
    QString session_id;

    // None for text that does not decode or parse, lacks either item (the first of each name
    // counts, names compare case-sensitively) or whose value is not an identifier.
    static std::optional<UrlEvent> parse(const QString& text);

    bool operator==(const UrlEvent&) const = default;
};
