#pragma once

// Sets an engine up for the main window's screens and controls: the icon fonts registered
// first, the C++ models and items under the import "Korvane.Models", and the QML components
// under "Korvane.Views".

#include <QString>

class QQmlEngine;

namespace views {

// Throws std::runtime_error when the icon fonts cannot be registered.
void install(QQmlEngine& engine);

// The resource path of a named image of the application (a name without extension finds its
// ".png"), or empty when there is none.
QString image_path(const QString& name);

} // namespace views
