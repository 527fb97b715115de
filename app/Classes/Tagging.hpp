#pragma once

// The tagging page beside an open session. Besides the page's load state it turns the shortcuts
// the page declares (its request "registerShortcuts" with {"shortcuts": [...]}) into hot keys,
// held while any window of the application is active, and sends each release of one to the
// page. A new list replaces the old one; closing the page gives all of them back. A shortcut
// the system holds, or whose grab another client holds, is skipped and logged. Main thread only.

#include "app/Classes/SessionPage.hpp"

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"

#include <QStringList>
#include <QVariant>

#include <vector>

class Tagging final : public SessionPage {
    Q_OBJECT
public:
    struct config_t {
        WebToNativeViewController::config_t bridge;
        // None: no hot keys (the declarations are still read).
        KeyboardShortcuts::Registry* registry = nullptr;
        // Where the system's own shortcuts are known.
        const KeyboardShortcuts::CarbonKeyboardShortcuts* hot_keys = nullptr;
        // Evaluates a shortcut's script in the page's view; default: when the view has loaded its
        // page, failures logged.
        std::function<void(WebToNativeViewController&, const QString& script)> evaluate;
    };

    Tagging(DataStore& data_store, const std::optional<QUrl>& url, config_t config,
            QObject* parent = nullptr);
    ~Tagging() override;

    void close() override;
    // The request's arguments; anything but a list of texts under "shortcuts" changes nothing.
    void register_shortcuts(const QVariantMap& info);
    void send_shortcut(const QString& key, const QStringList& modifiers);
    // The shortcuts held for the page now.
    std::vector<KeyboardShortcuts::Shortcut> registered() const;

    // WebToNativeViewControllerDelegate
    std::map<QString, PageOperation> pageOperations() const override;

private:
    void release_all();
    void log(const QString& line) const;

    config_t _config;
    struct held_t {
        KeyboardShortcuts::Shortcut shortcut;
        KeyboardShortcuts::Registry::token_t token;
    };
    std::vector<held_t> _held;
};
