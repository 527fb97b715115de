#pragma once

// A video source of the site as "/api/v2/sources" lists it, matched to the camera view that
// shows it. A plain value: compared and hashed over all its fields.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

struct Source {
    QUuid id;
    QString name;
    QString friendly_name;
    std::optional<QUuid> view_id;
    bool is_ptz = false;
    bool is_reachable = false;
    QStringList color_presets;
    std::optional<QString> last_color_preset;

    friend bool operator==(const Source&, const Source&) = default;

    // The view is the first of views whose first stream is the source's name, or the name
    // followed by "_0" or "_0_1080". None when a required member is missing or of another type.
    static std::optional<Source> fromJson(const QVariantMap& object, const QVariantList& views);
    // The sources of the answer in order; elements that do not read are left out.
    static QList<Source> listFromJson(const QVariantList& array, const QVariantList& views);
};

size_t qHash(const Source& source, size_t seed = 0);
