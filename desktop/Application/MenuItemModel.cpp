/*
 * Holds one item's state and reports changes to it. Setters compare first and signal only on a
 * difference; set_checked and set_check_state both end in set_check. A choice passes through
 * trigger, which emits the item itself for the menu model to act on.
 */
#include "desktop/Application/MenuItemModel.hpp"

#include "desktop/Application/MenuModel.hpp"

#include <QKeySequence>

// Tag and enabled are read from _config because config has been moved from; _config must therefore
// stay declared before them.
MenuItemModel::MenuItemModel(config_t config, MenuModel* submenu, QObject* parent)
    : QObject(parent), _config(std::move(config)), _submenu(submenu), _tag(_config.tag),
      _enabled(_config.enabled) {
    setObjectName(_config.name);
    if (_submenu)
        _submenu->setParent(this);
}

QString MenuItemModel::shortcut_text() const {
    return QKeySequence(_config.shortcut, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

void MenuItemModel::set_shortcut(const QString& shortcut) {
    if (shortcut == _config.shortcut)
        return;
    _config.shortcut = shortcut;
    Q_EMIT shortcutChanged();
}

void MenuItemModel::set_tag(qint64 tag) {
    if (tag == _tag)
        return;
    _tag = tag;
    Q_EMIT tagChanged();
}

void MenuItemModel::set_enabled(bool enabled) {
    if (enabled == _enabled)
        return;
    _enabled = enabled;
    Q_EMIT enabledChanged();
}

void MenuItemModel::set_check(Check check) {
    if (check == _check)
        return;
    _check = check;
    Q_EMIT checkStateChanged();
}

void MenuItemModel::set_check_state(int state) {
    // Numbers other than 1 and 2 mean off, so 7 gives off.
    set_check(state == 2 ? Check::on : state == 1 ? Check::mixed : Check::off);
}

void MenuItemModel::set_visible(bool visible) {
    if (visible == _visible)
        return;
    _visible = visible;
    Q_EMIT visibleChanged();
}

// Tests enabled but not visible; a caller that cares about hidden items checks that itself.
void MenuItemModel::trigger() {
    if (_enabled)
        Q_EMIT triggered(this);
}

#include "moc_MenuItemModel.cpp"
