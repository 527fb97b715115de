/*
 * Turns the shortcut list a page posts into key-up handlers in a shared registry and passes each
 * key release on as a script call. A "registerShortcuts" request reaches register_shortcuts
 * through pageOperations; the shortcuts that could be taken end up in _held with their tokens, and
 * their handlers call send_shortcut. _held is the one record of what must be given back, so a new
 * list, close and the destructor all go through release_all.
 */
#include "app/Classes/Tagging.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/TagShortcuts.hpp"

#include "utils/log.hpp"

#include <algorithm>

// The base is built before the members, so config.bridge is read here before std::move empties
// config.
Tagging::Tagging(DataStore& data_store, const std::optional<QUrl>& url, config_t config, QObject* parent)
    : SessionPage(data_store, url, config.bridge, parent), _config(std::move(config)) {}

// The registered handlers capture this, so they must leave the registry before the object goes;
// the registry has to outlive the page.
Tagging::~Tagging() {
    release_all();
}

void Tagging::log(const QString& line) const {
    if (_config.bridge.log)
        _config.bridge.log(line);
    else
        korvane::log_message(line.toStdString());
}

void Tagging::close() {
    release_all();
    SessionPage::close();
}

void Tagging::release_all() {
    if (_config.registry)
        for (const auto& held : _held)
            _config.registry->release(held.token);
    _held.clear();
}

std::map<QString, WebToNativeViewControllerDelegate::PageOperation> Tagging::pageOperations() const {
    auto* self = const_cast<Tagging*>(this);
    return {{QStringLiteral("registerShortcuts"), [self](const std::optional<QVariantMap>& args) {
                 self->register_shortcuts(args.value_or(QVariantMap()));
                 return QVariant();
             }}};
}

void Tagging::register_shortcuts(const QVariantMap& info) {
    const QVariant list = info.value(QStringLiteral("shortcuts"));
    if (list.typeId() != QMetaType::QVariantList)
        return;
    QStringList declarations;
    // The whole list is checked before anything is released: ["a", 5] leaves the old shortcuts in
    // place, while an empty list passes and clears them.
    for (const QVariant& entry : list.toList()) {
        if (entry.typeId() != QMetaType::QString)
            return;
        declarations.push_back(entry.toString());
    }
    release_all();
    for (const QString& declaration : declarations) {
        const auto shortcut = TagShortcuts::parse(declaration);
        if (!shortcut || !_config.registry)
            continue;
        // Two declarations may parse to the same shortcut; holding it twice would send one key
        // release twice.
        const bool duplicate = std::any_of(_held.begin(), _held.end(),
                                           [&](const held_t& held) { return held.shortcut == *shortcut; });
        if (duplicate)
            continue;
        if (_config.hot_keys && _config.hot_keys->isSystemHotKey(*shortcut)) {
            log(QStringLiteral("the tag shortcut ") + declaration + QStringLiteral(" is the system's"));
            continue;
        }
        const KeyboardShortcuts::Shortcut value = *shortcut;
        const auto token = _config.registry->onKeyUp(value, [this, value] {
            const auto character = KeyboardShortcuts::keyToCharacter(value.key());
            send_shortcut(character ? character->toUpper() : QStringLiteral("?"),
                          value.modifiers_as_string_list());
        });
        // Whether the grab succeeded is asked after registering, so a refused one still has a
        // token to release.
        if (!_config.registry->isRegistered(value)) {
            _config.registry->release(token);
            log(QStringLiteral("the tag shortcut ") + declaration + QStringLiteral(" is taken"));
            continue;
        }
        _held.push_back({value, token});
    }
}

std::vector<KeyboardShortcuts::Shortcut> Tagging::registered() const {
    std::vector<KeyboardShortcuts::Shortcut> shortcuts;
    for (const auto& held : _held)
        shortcuts.push_back(held.shortcut);
    return shortcuts;
}

void Tagging::send_shortcut(const QString& key, const QStringList& modifiers) {
    // The script goes to the page data_store() holds at this moment, which need not be this
    // object; with none there the key is dropped.
    auto* page = qobject_cast<SessionPage*>(data_store().tagging());
    WebToNativeViewController* controller = page ? page->webview_controller() : nullptr;
    if (!controller)
        return;
    const QString script = QStringLiteral("window.Korvane.publicInterface.sendShortcut(") +
                           WebToNativeViewController::jsonStringLiteral(TagShortcuts::text(key, modifiers)) +
                           QStringLiteral(")");
    if (_config.evaluate)
        _config.evaluate(*controller, script);
    else
        SessionPage::evaluate(
            *controller, script, [this](const QString& line) { log(line); }, std::nullopt);
}

#include "moc_Tagging.cpp"
