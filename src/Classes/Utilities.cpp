/*
 * Two stateless helpers: a guarded text search and the mapping from sub-menu items to settings
 * keys.
 */
#include "Classes/Utilities.hpp"

// QString finds an empty text in any text, hence the isEmpty test.
bool contains(const std::optional<QString>& haystack, const std::optional<QString>& needle) {
    // An empty needle names no device, so it matches none.
    return haystack && needle && !needle->isEmpty() && haystack->contains(*needle, Qt::CaseSensitive);
}

QString submenu_item_to_string(SubMenuItem item) {
    switch (item) {
    case SubMenuItem::Undo:
        return QStringLiteral("undo");
    case SubMenuItem::Finish:
        return QStringLiteral("finish");
    case SubMenuItem::PrimaryColor:
        return QStringLiteral("primary_color");
    case SubMenuItem::SecondaryColor:
        return QStringLiteral("secondary_color");
    case SubMenuItem::Fill:
        return QStringLiteral("fill");
    case SubMenuItem::BlobArrow:
        return QStringLiteral("blob_arrow");
    }
    // Reached only by a number cast to the enum that matches no case, such as 9.
    return QStringLiteral("primary_color");
}
