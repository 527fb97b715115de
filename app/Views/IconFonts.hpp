#pragma once

// The three icon fonts and the face each selects. The fonts come from the icon font package
// the install script puts in a fixed folder (KORVANE_ICON_FONTS names another); they are
// registered with the application before any QML loads. QML sees the singleton IconFonts.

#include <QObject>
#include <QString>
#include <QStringList>

enum class FontFamily { brands, regular, solid };

class IconFonts : public QObject {
    Q_OBJECT
public:
    struct face_t {
        QString family;
        int weight;
    };

    using QObject::QObject;

    static face_t face(FontFamily family);
    // "brands", "regular" or "solid"; anything else is the solid face.
    static FontFamily family_named(const QString& name);
    Q_INVOKABLE static QString family(const QString& style) { return face(family_named(style)).family; }
    Q_INVOKABLE static int weight(const QString& style) { return face(family_named(style)).weight; }

    static QString default_folder();
    // Registers the three font files of the folder (empty: the default one) once per process;
    // throws std::runtime_error naming the file that is missing or unreadable.
    static void register_fonts(const QString& folder = {});

    // Glyphs that stand in for the desktop's symbols.
    static constexpr char16_t exclamation_triangle = 0xf071;
    static constexpr char16_t magnifying_glass = 0xf002;
    static constexpr char16_t xmark_circle = 0xf057;
    static constexpr char16_t check_circle = 0xf058;
};
