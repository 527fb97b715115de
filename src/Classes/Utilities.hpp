#pragma once

// Small helpers the player views and joystick code share.

#include <QString>

#include <optional>

// The items of a drawing tool's sub-menu; each has a settings key.
enum class SubMenuItem : int {
    Undo = 0,
    Finish = 1,
    PrimaryColor = 2,
    SecondaryColor = 3,
    Fill = 4,
    BlobArrow = 5,
};

// True when both texts are there and the needle (not empty) occurs in the haystack, letter case
// counting.
bool contains(const std::optional<QString>& haystack, const std::optional<QString>& needle);

// The item's settings key; a value off the list gives "primary_color".
QString submenu_item_to_string(SubMenuItem item);
