#pragma once

// The dashboard page model's own flags ("is_loading", "is_disconnected"), which its interface
// leaves out: read by name, and followed through their change signals where it has them.

#include <QObject>

#include <initializer_list>

namespace views {

// The flag's value, or otherwise when the page model has no such property.
bool page_flag(const QObject* page, const char* name, bool otherwise);

// Emits the receiver's signal "changed()" whenever one of the named flags changes.
void follow_page_flags(QObject* page, std::initializer_list<const char*> names, QObject* receiver);

} // namespace views
