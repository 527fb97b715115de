#pragma once

// The drawing tools' colours from the settings: "subMenu" maps a shape's name to its sub-menu
// items, each item's colour a hexadecimal "RRGGBB" text with an optional "#". Without an entry the
// primary colour is red and every other item white; a text that does not parse is white.

#include "Classes/Utilities.hpp"

#include "renderer/player_view_shapes.hpp"

#include <QString>
#include <QVariant>

#include <glm/vec4.hpp>

#include <optional>

class ShapeColors {
public:
    static constexpr float default_alpha = 0.5f;

    // The settings key that holds the colours.
    static const QString settings_key;

    // The shape's name; none for a value off the list.
    static std::optional<QString> shapeToString(int shape);
    // From the "subMenu" value given.
    static glm::vec4 getColorFromUserSettings(const QVariant& sub_menu, SubMenuItem item, int shape,
                                              float alpha);
    // From the process's settings.
    static glm::vec4 getColorFromUserSettings(SubMenuItem item, korvane::Shape shape, float alpha);
    static glm::vec4 getPrimaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha);
    static glm::vec4 getSecondaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha);
    // The drawing tools' (primary, secondary) pair at the default alpha.
    static std::pair<glm::vec4, glm::vec4> toolColors(korvane::Shape shape);
};
