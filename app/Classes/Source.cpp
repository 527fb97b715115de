/*
 * Turns the sources answer into values and links each source to a camera view by stream name. The
 * views are first reduced to an index of stream names and ids, which read_source then searches for
 * each source. A list builds that index once and shares it; a single read builds its own. Hashing
 * covers the fields that equality compares.
 */
#include "app/Classes/Source.hpp"

#include "app/Classes/JsonValue.hpp"

#include <utility>
#include <vector>

namespace {

// The views' first stream names with their ids, read once per answer rather than once per
// source: a view without a text first stream is left out, one without a UUID id keeps none.
using view_index_t = std::vector<std::pair<QString, std::optional<QUuid>>>;

view_index_t index_views(const QVariantList& views) {
    view_index_t index;
    index.reserve(views.size());
    for (const auto& element : views) {
        // An element that is no object becomes an empty map and falls out at the streams check.
        const QVariantMap view = element.toMap();
        const QVariant streams = view.value("streams");
        if (!JsonValue::isArray(streams))
            continue;
        const QVariantList list = streams.toList();
        if (list.isEmpty() || !JsonValue::isText(list.front()))
            continue;
        index.emplace_back(list.front().toString(), JsonValue::uuid(view.value("id")));
    }
    return index;
}

// The id of the first view whose first stream names the source; a view without a UUID id is
// passed over.
std::optional<QUuid> view_of(const QString& name, const view_index_t& views) {
    // "cam1" matches the streams "cam1", "cam1_0" and "cam1_0_1080", but not "cam1_1". The order
    // of the views decides, not that of the candidates: if a "cam1_0" view precedes a "cam1" view,
    // the former wins.
    const QString candidates[] = {name, name + QStringLiteral("_0"), name + QStringLiteral("_0_1080")};
    for (const auto& [stream, id] : views)
        if (id)
            for (const auto& candidate : candidates)
                if (stream == candidate)
                    return id;
    return std::nullopt;
}

// Declared ahead because fromJson uses it before its definition; both unnamed namespace blocks in
// this file are the same namespace.
std::optional<Source> read_source(const QVariantMap& object, const view_index_t& views);

} // namespace

std::optional<Source> Source::fromJson(const QVariantMap& object, const QVariantList& views) {
    return read_source(object, index_views(views));
}

namespace {

std::optional<Source> read_source(const QVariantMap& object, const view_index_t& views) {
    const auto id = JsonValue::uuid(object.value("id"));
    const QVariant name = object.value("name");
    const QVariant friendly_name = object.value("friendly_name");
    const QVariant streams = object.value("streams");
    // is_reachable has only to be present; its type is not checked here.
    if (!id || !JsonValue::isText(name) || !JsonValue::isText(friendly_name) ||
        !JsonValue::isArray(streams) || !object.contains("is_reachable"))
        return std::nullopt;
    Source source;
    source.id = *id;
    source.name = name.toString();
    source.friendly_name = friendly_name.toString();
    source.view_id = view_of(source.name, views);
    const QVariantList stream_list = streams.toList();
    // Only the first stream decides is_ptz. An empty list is accepted and leaves it false, while a
    // first stream that is no object rejects the source.
    if (!stream_list.isEmpty()) {
        if (!JsonValue::isObject(stream_list.front()))
            return std::nullopt;
        source.is_ptz = JsonValue::isNumberOne(stream_list.front().toMap().value("is_ptz"));
    }
    source.is_reachable = JsonValue::isNumberOne(object.value("is_reachable"));
    const QVariant presets = object.value("color_presets");
    // Missing presets, or a value that is no array, leave the list empty, but one malformed preset
    // inside an array rejects the whole source.
    if (JsonValue::isArray(presets)) {
        for (const auto& preset : presets.toList()) {
            const QVariant preset_name = preset.toMap().value("name");
            if (!JsonValue::isObject(preset) || !JsonValue::isText(preset_name))
                return std::nullopt;
            source.color_presets.push_back(preset_name.toString());
        }
    }
    // Optional: anything but text leaves it unset without rejecting the source.
    const QVariant last = object.value("last_color_preset");
    if (JsonValue::isText(last))
        source.last_color_preset = last.toString();
    return source;
}

} // namespace

QList<Source> Source::listFromJson(const QVariantList& array, const QVariantList& views) {
    // Built once for the whole list, so the views are not parsed again for every source.
    const view_index_t index = index_views(views);
    QList<Source> sources;
    for (const auto& element : array)
        if (JsonValue::isObject(element))
            if (auto source = read_source(element.toMap(), index))
                sources.push_back(*source);
    return sources;
}

size_t qHash(const Source& source, size_t seed) {
    // An optional is hashed as a presence flag plus a value, so that an absent view id and a
    // present null UUID feed different input to the hash.
    seed = qHashMulti(seed, source.id, source.name, source.friendly_name, source.view_id.has_value(),
                      source.view_id.value_or(QUuid()), source.is_ptz, source.is_reachable);
    for (const auto& preset : source.color_presets)
        seed = qHashMulti(seed, preset);
    return qHashMulti(seed, source.last_color_preset.has_value(),
                      source.last_color_preset.value_or(QString()));
}
