/*
 * Cuts display texts out of server names and ids by plain forward searches, with conflict_text
 * building on producer_user_name.
 */
#include "app/Classes/LiveTexts.hpp"

#include <QStringView>

namespace LiveTexts {

QString clean_default_tag_name(const QString& name) {
    static const QString placeholder = QStringLiteral("[NUM]");
    QString cleaned;
    cleaned.reserve(name.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = name.indexOf(placeholder, from);
        if (found < 0)
            break;
        // The separators before the placeholder go with it, but not past what was already kept.
        qsizetype start = found;
        while (start > from &&
               (name[start - 1] == u'_' || name[start - 1] == u'|' || name[start - 1] == u'-'))
            --start;
        // For "a_[NUM]-[NUM]" the first round keeps "a" and moves from to 7; in the second, start
        // backs from 8 to 7 and adds nothing, which leaves "a".
        cleaned += QStringView(name).sliced(from, start - from);
        from = found + placeholder.size();
    }
    cleaned += QStringView(name).sliced(from);
    return cleaned;
}

QString producer_user_name(const QString& producer_id) {
    const qsizetype colon = producer_id.indexOf(u':');
    // Later colons stay in the name: "run:a:b" gives "a:b", and an id ending in its first colon
    // gives an empty name.
    return colon < 0 ? producer_id : producer_id.sliced(colon + 1);
}

QString conflict_text(const QString& producer_id, const std::optional<QString>& user_name) {
    const QString name = producer_user_name(producer_id);
    if (user_name && *user_name == name)
        return QStringLiteral("You are tracking this stream in another window");
    return name + QStringLiteral(" is currently tracking this stream");
}

} // namespace LiveTexts
