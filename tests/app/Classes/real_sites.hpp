#pragma once

// The process's real sites service over a settings file and documents folder of its own, with a
// notification centre of its own and the state's lines kept: what an application state needs
// to run on the Qt main queue against site servers on loopback.

#include "app/Classes/DataStore.hpp"
#include "app_fakes.hpp"

#include "support/scratch_dir.hpp"

#include <memory>
#include <sstream>

namespace korvane::test {

struct real_sites_t {
    scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    Sites sites{Sites::config_t{settings, QString::fromStdString(dir.path().string())}};
    platform::notification_center_t center;
    std::ostringstream out;

    // With a fake dashboard model; the caller may set it up as it is made.
    DataStore::config_t config(std::function<void(fake_dashboard_t&)> set_up = {}) {
        DataStore::config_t config;
        config.center = &center;
        config.settings = settings;
        config.sites = std::make_shared<SharedSites>(sites);
        config.make_dashboard = [set_up](DataStore&) {
            auto* dashboard = new fake_dashboard_t;
            if (set_up)
                set_up(*dashboard);
            return dashboard;
        };
        config.out = &out;
        return config;
    }
};

} // namespace korvane::test
