#pragma once

// Keeps the main menu's items in step with the application state: what a site, an open session,
// its data and the user's rights allow (enabled, check, visible, and the external monitors'
// submenu), recomputed from scratch at every sync. Also the state's two menu requests (the site's
// web page, playing from a tag) and the external monitors' toggles. Main thread only.
//
//   auto sync = std::make_shared<MainMenuSync>(MainMenuSync::config_t{&menu, screens});
//   store_config.menu = sync;   // then, once the state is made: sync->attach(&store);

#include "app/Classes/DataStore.hpp"
#include "app/Classes/MenuSynchronization.hpp"
#include "desktop/Application/MainMenuModel.hpp"

#include "Classes/ExternalMonitorScreens.hpp"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class MainMenuSync : public QObject, public MenuSynchronization {
public:
    struct config_t {
        MainMenuModel* menu = nullptr;
        // None: no external monitor is listed.
        std::shared_ptr<ExternalMonitorScreens> screens;
    };

    explicit MainMenuSync(config_t config, QObject* parent = nullptr);

    // The state the syncs read and the requests act on; until then they do nothing.
    void attach(DataStore* store);

    void sync_main_menu() override;
    // Opens the selected site's remote address in the browser, when it is a web address.
    void visit_web_dashboard() override;
    void play_tag(const QVariantMap& user_info) override;

private:
    void sync_external_monitors();

    config_t _config;
    QPointer<MainMenuModel> _menu;
    QPointer<DataStore> _store;
};
