/*
 * Translates style names into a font family and weight, and registers the font files those faces
 * come from. The QML calls go through family_named() and then face(), while register_fonts() runs
 * separately and must have succeeded for the faces to be found among the application's fonts.
 */
#include "app/Views/IconFonts.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <mutex>
#include <stdexcept>

IconFonts::face_t IconFonts::face(FontFamily family) {
    switch (family) {
    case FontFamily::brands:
        return {QStringLiteral("Font Awesome 5 Brands"), 400};
    case FontFamily::regular:
        return {QStringLiteral("Font Awesome 5 Free"), 400};
    case FontFamily::solid:
        break;
    }
    // Solid and regular share one family name and differ only in weight, so a user of the face has
    // to apply both.
    return {QStringLiteral("Font Awesome 5 Free"), 900};
}

FontFamily IconFonts::family_named(const QString& name) {
    if (name == QLatin1String("brands"))
        return FontFamily::brands;
    if (name == QLatin1String("regular"))
        return FontFamily::regular;
    return FontFamily::solid;
}

QString IconFonts::default_folder() {
    const QString overridden = qEnvironmentVariable("KORVANE_ICON_FONTS");
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral("/usr/local/share/korvane/npm/node_modules/@fortawesome/fontawesome-free/webfonts");
}

void IconFonts::register_fonts(const QString& folder) {
    static std::mutex mutex;
    static bool registered = false;
    // Callers on other threads wait here until a running registration ends. After a success, later
    // calls return at once, even with another folder.
    std::lock_guard lock(mutex);
    if (registered)
        return;
    const QDir dir(folder.isEmpty() ? default_folder() : folder);
    for (const char* file : {"fa-solid-900.ttf", "fa-regular-400.ttf", "fa-brands-400.ttf"}) {
        const QString path = dir.filePath(QString::fromLatin1(file));
        if (!QFileInfo::exists(path))
            throw std::runtime_error("icon font missing: " + path.toStdString() +
                                     " (scripts/install-deps installs it)");
        if (QFontDatabase::addApplicationFont(path) < 0)
            throw std::runtime_error("icon font unreadable: " + path.toStdString());
    }
    // Reached only when all three files were added; after an exception the flag stays false and a
    // later call starts again from the first file.
    registered = true;
}

#include "moc_IconFonts.cpp"
