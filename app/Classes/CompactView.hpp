#pragma once

// A camera view of the site as "/api/v2/views" lists it: its id and default picture size. A
// plain value: compared and hashed over all its fields.

#include <QHashFunctions>
#include <QList>
#include <QSizeF>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

struct CompactView {
    QUuid id;
    // "default_width" by "default_height" where they are numbers, else 1920 by 1080.
    QSizeF size;

    friend bool operator==(const CompactView& a, const CompactView& b) {
        return a.id == b.id && a.size == b.size;
    }

    // None without a UUID text "id".
    static std::optional<CompactView> fromJson(const QVariantMap& object);
    static QList<CompactView> listFromJson(const QVariantList& array);
};

size_t qHash(const CompactView& view, size_t seed = 0);
