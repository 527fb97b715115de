#include "platform/foundation/desktop_settings.hpp"

#include <gio/gio.h>

#include <memory>

namespace platform {

namespace {

struct schema_unref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct key_unref {
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};
struct object_unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct string_free {
    void operator()(gchar* text) const { g_free(text); }
};

} // namespace

std::optional<QString> title_bar_double_click_action() {
    const auto value =
        desktop_string_setting("org.gnome.desktop.wm.preferences", "action-double-click-titlebar");
    if (!value)
        return std::nullopt;
    return title_bar_double_click_action_for(*value);
}

QString title_bar_double_click_action_for(const QString& desktop_value) {
    if (desktop_value == QLatin1String("minimize"))
        return QStringLiteral("Minimize");
    if (desktop_value == QLatin1String("toggle-maximize"))
        return QStringLiteral("Maximize");
    return QStringLiteral("None");
}

std::optional<QString> desktop_string_setting(const char* schema_id, const char* key) {
    // No source at all where no schema is installed; settings made for a schema that is not
    // installed would end the process, so the schema and its key are looked up first, through
    // the parent sources too (a GSETTINGS_SCHEMA_DIR source sits over the system's).
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    const std::unique_ptr<GSettingsSchema, schema_unref> schema(
        g_settings_schema_source_lookup(source, schema_id, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key))
        return std::nullopt;
    {
        const std::unique_ptr<GSettingsSchemaKey, key_unref> entry(
            g_settings_schema_get_key(schema.get(), key));
        if (!g_variant_type_equal(g_settings_schema_key_get_value_type(entry.get()), G_VARIANT_TYPE_STRING))
            return std::nullopt;
    }
    const std::unique_ptr<GSettings, object_unref> settings(
        g_settings_new_full(schema.get(), nullptr, nullptr));
    const std::unique_ptr<gchar, string_free> value(g_settings_get_string(settings.get(), key));
    return QString::fromUtf8(value.get());
}

} // namespace platform
