/*
 * Reaches the page's properties through Qt's meta-object system, so the page's class need not be
 * known here.
 */
#include "app/Views/PageFlags.hpp"

#include <QMetaMethod>
#include <QVariant>

namespace views {

bool page_flag(const QObject* page, const char* name, bool otherwise) {
    const QVariant value = page ? page->property(name) : QVariant();
    // The variant is invalid for a null page as well as for an unknown property.
    return value.isValid() ? value.toBool() : otherwise;
}

void follow_page_flags(QObject* page, std::initializer_list<const char*> names, QObject* receiver) {
    if (!page || !receiver)
        return;
    const QMetaObject* own = receiver->metaObject();
    const int changed = own->indexOfSignal("changed()");
    if (changed < 0)
        return;
    const QMetaObject* meta = page->metaObject();
    for (const char* name : names) {
        const int index = meta->indexOfProperty(name);
        // Connects signal to signal; changed() takes no arguments, so a notify signal with
        // parameters fits too. Unknown names are skipped.
        if (index >= 0 && meta->property(index).hasNotifySignal())
            QObject::connect(page, meta->property(index).notifySignal(), receiver, own->method(changed));
    }
}

} // namespace views
