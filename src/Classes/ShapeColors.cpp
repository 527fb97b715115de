/*
 * Turns the stored colour texts into RGBA vectors with components from 0 to 1. The lookups all end
 * in the overload that takes the settings value, which goes from shape name to item name to text
 * and splits the parsed number into bytes. Nothing is cached, so a changed setting shows at the
 * next call. Alpha comes from the caller or the default, not from the text.
 */
#include "Classes/ShapeColors.hpp"

#include "platform/foundation/settings_store.hpp"

#include <QVariantMap>

#include <cctype>

const QString ShapeColors::settings_key = QStringLiteral("subMenu");

namespace {

// The number of a leading run of hexadecimal digits; none without one.
std::optional<unsigned> parse_hex(QString text) {
    if (text.startsWith('#'))
        text.remove(0, 1);
    qsizetype digits = 0;
    // Stops at the first other character, so "ff8000;" reads as ff8000. Eight digits are the most
    // that fit 32 bits, which keeps toUInt from overflowing.
    while (digits < text.size() && digits < 8 && std::isxdigit(text[digits].toLatin1()))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const unsigned value = text.left(digits).toUInt(&ok, 16);
    return ok ? std::optional<unsigned>(value) : std::nullopt;
}

} // namespace

std::optional<QString> ShapeColors::shapeToString(int shape) {
    if (shape < 0 || std::size_t(shape) >= korvane::shape_names.size())
        return std::nullopt;
    const auto name = korvane::shape_names[std::size_t(shape)];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

glm::vec4 ShapeColors::getColorFromUserSettings(const QVariant& sub_menu, SubMenuItem item, int shape,
                                                float alpha) {
    const bool primary = item == SubMenuItem::PrimaryColor || int(item) < 0 || int(item) > 5;
    // Items off the list read the primary colour's entry, with white as their default.
    const bool red_default = item == SubMenuItem::PrimaryColor;
    const glm::vec4 fallback = red_default ? glm::vec4(1, 0, 0, alpha) : glm::vec4(1, 1, 1, alpha);
    const auto name = shapeToString(shape);
    if (!name)
        return fallback;
    // toMap gives an empty map for a value of another type, so a missing or malformed level ends
    // as an invalid entry and takes the fallback.
    const QVariant entry = sub_menu.toMap().value(*name).toMap().value(
        primary ? submenu_item_to_string(SubMenuItem::PrimaryColor) : submenu_item_to_string(item));
    if (!entry.isValid() || entry.typeId() != QMetaType::QString)
        return fallback;
    const auto n = parse_hex(entry.toString());
    // Unlike a missing entry, an unreadable text is white for the primary colour too.
    if (!n)
        return glm::vec4(1, 1, 1, alpha);
    // "ff8000" gives 255, 128 and 0, so about 1.0, 0.5 and 0.0. With eight digits the masks drop
    // the top byte.
    return {float((*n >> 16) & 0xff) / 255.0f, float((*n >> 8) & 0xff) / 255.0f, float(*n & 0xff) / 255.0f,
            alpha};
}

glm::vec4 ShapeColors::getColorFromUserSettings(SubMenuItem item, korvane::Shape shape, float alpha) {
    return getColorFromUserSettings(platform::settings_store_t::shared()->value(settings_key), item,
                                    int(shape), alpha);
}

glm::vec4 ShapeColors::getPrimaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha) {
    return getColorFromUserSettings(SubMenuItem::PrimaryColor, shape, alpha);
}

glm::vec4 ShapeColors::getSecondaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha) {
    return getColorFromUserSettings(SubMenuItem::SecondaryColor, shape, alpha);
}

std::pair<glm::vec4, glm::vec4> ShapeColors::toolColors(korvane::Shape shape) {
    // Read once for both colours, so a change in the settings between two reads cannot mix an old
    // colour with a new one.
    const QVariant sub_menu = platform::settings_store_t::shared()->value(settings_key);
    return {getColorFromUserSettings(sub_menu, SubMenuItem::PrimaryColor, int(shape), default_alpha),
            getColorFromUserSettings(sub_menu, SubMenuItem::SecondaryColor, int(shape), default_alpha)};
}
