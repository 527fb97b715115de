/*
 * Reads camera views from the site's JSON, dropping list elements that are no objects or have no
 * valid id, and hashes them over the same fields that equality compares.
 */
#include "app/Classes/CompactView.hpp"

#include "app/Classes/JsonValue.hpp"

std::optional<CompactView> CompactView::fromJson(const QVariantMap& object) {
    const auto id = JsonValue::uuid(object.value("id"));
    if (!id)
        return std::nullopt;
    const QVariant width = object.value("default_width");
    const QVariant height = object.value("default_height");
    // Each side falls back on its own: a width of 1280 without a height gives 1280 by 1080.
    return CompactView{*id, QSizeF(JsonValue::isNumber(width) ? width.toDouble() : 1920.0,
                                   JsonValue::isNumber(height) ? height.toDouble() : 1080.0)};
}

QList<CompactView> CompactView::listFromJson(const QVariantList& array) {
    QList<CompactView> views;
    for (const auto& element : array)
        if (JsonValue::isObject(element))
            if (auto view = fromJson(element.toMap()))
                views.push_back(*view);
    return views;
}

size_t qHash(const CompactView& view, size_t seed) {
    return qHashMulti(seed, view.id, view.size.width(), view.size.height());
}
