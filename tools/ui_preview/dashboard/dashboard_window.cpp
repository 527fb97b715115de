#include "tools/ui_preview/dashboard/dashboard_window.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <QDir>
#include <QQuickItem>

#include <stdexcept>

namespace ui_preview {

const QColor dashboard_window_t::background = QColor(250, 250, 250);

dashboard_window_t::dashboard_window_t(config_t config)
    : _settings(
          std::make_shared<platform::settings_store_t>(QDir(config.data_dir).filePath("settings.conf"))) {
    _settings->set_value(Sites::cloudBaseUrlKey, config.cloud_base_url);
    _settings->set_value(Sites::extraCaFileKey, config.ca_file);
    _settings->set_value(DataStore::customerCodeKey, config.customer_code);
    _sites = std::make_unique<Sites>(Sites::config_t{_settings, config.data_dir});
    _global = std::make_unique<GlobalData>(_settings);

    _window = std::make_unique<QQuickWindow>();
    auto* graphics = VulkanGraphics::shared();
    if (!graphics)
        throw std::runtime_error("the dashboard preview needs the process's graphics started");
    graphics->adopt(*_window);
    _window->setColor(background);
    _window->resize(config.size);

    Dashboard::config_t dashboard;
    dashboard.sites = std::make_shared<SharedSiteTokens>(*_sites);
    dashboard.global_data = _global.get();
    dashboard.settings = _settings;
    DataStore::config_t store;
    store.settings = _settings;
    store.sites = std::make_shared<SharedSites>(*_sites);
    store.make_dashboard = Dashboard::maker(dashboard);
    _store = std::make_unique<DataStore>(std::move(store));

    // The page fills the window.
    QQuickItem* page = this->dashboard().webview_controller()->webView();
    QQuickItem* content = _window->contentItem();
    page->setParentItem(content);
    auto fit = [page, content] { page->setSize(content->size()); };
    QObject::connect(content, &QQuickItem::widthChanged, page, fit);
    QObject::connect(content, &QQuickItem::heightChanged, page, fit);
    fit();
    _window->show();
}

dashboard_window_t::~dashboard_window_t() {
    _store.reset();
    _window.reset();
}

} // namespace ui_preview
