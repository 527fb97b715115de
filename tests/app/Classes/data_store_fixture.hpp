/*
 * Runs a DataStore against fakes that record what it asks for and let the test give the answers.
 * Time stands still until the test moves the manual queue. A test passes through the helpers in
 * order: start_with() stores a code, makes the store and reaches its start, deliver() answers the
 * customer lookup, and answer() gives a site's server and runs the queue; enter_one_site() does
 * all three. Notifications go through Qt's event loop instead and need deliver_posts().
 */
#pragma once

// An application state on the manual clock over the fakes, its own notification centre and a
// settings file of its own; its printed lines are kept.

#include "app/Classes/DataStore.hpp"
#include "app_fakes.hpp"

#include "support/scratch_dir.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace korvane::test {

// The store gets plain pointers to the queue, the centre, the external monitor and the output
// stream, so it is declared after them and destroyed before them.
class DataStoreFixture : public ::testing::Test {
protected:
    using View = DataStore::SelectedView;

    scratch_dir_t dir;
    platform::manual_main_queue_t queue;
    platform::notification_center_t center;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    std::shared_ptr<fake_sites_t> sites = std::make_shared<fake_sites_t>();
    std::shared_ptr<fake_windows_t> windows = std::make_shared<fake_windows_t>();
    std::shared_ptr<fake_menu_t> menu = std::make_shared<fake_menu_t>();
    fake_external_monitor_t external_monitor;
    int external_monitor_obtained = 0;
    std::vector<QUrl> opened;
    bool open_succeeds = true;
    std::ostringstream out;
    fake_dashboard_t* dashboard = nullptr;
    // The recording fetches asked for, answered by the test.
    struct fetch_t {
        std::optional<QUuid> recording;
        std::optional<QUuid> site;
        Recording::completion_t completion;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<fetch_t>> fetches;
    // Each pointer turns null when its player is deleted, so a test can see the end of a session.
    // Players made by player_factory are not listed.
    std::vector<QPointer<fake_player_t>> players;
    // Makes the session's model instead of the fake, when set.
    std::function<PlayerModel*(DataStore&, const Recording&, float)> player_factory;
    // Make the session's pages, when set.
    std::function<QObject*(DataStore&, const QUrl&)> tagging_factory;
    std::function<QObject*(DataStore&, const QUrl&)> playlists_factory;
    std::unique_ptr<DataStore> store;

    void make_store() {
        DataStore::config_t config;
        config.queue = &queue;
        config.center = &center;
        config.settings = settings;
        config.sites = sites;
        config.make_dashboard = [this](DataStore&) { return dashboard = new fake_dashboard_t; };
        config.windows = windows;
        config.menu = menu;
        config.external_monitor = [this]() -> ExternalMonitorTargets* {
            ++external_monitor_obtained;
            return &external_monitor;
        };
        config.open_url = [this](const QUrl& url) {
            opened.push_back(url);
            return open_succeeds;
        };
        config.out = &out;
        // Only records the request. Cancelling sets a flag shared with the test and keeps the
        // completion, which can then still be called late.
        config.fetch_recording = [this](const std::optional<QUuid>& recording,
                                        const std::optional<QUuid>& site,
                                        Recording::completion_t completion) {
            auto fetch = std::make_shared<fetch_t>(fetch_t{recording, site, std::move(completion)});
            fetches.push_back(fetch);
            return [fetch] { fetch->cancelled = true; };
        };
        config.make_player = [this](DataStore& store, const Recording& recording,
                                    float seconds) -> PlayerModel* {
            // Looked up at each call, so it may be set after the store is made; the two page
            // factories below are copied here and have to be set before.
            if (player_factory)
                return player_factory(store, recording, seconds);
            auto* player = new fake_player_t;
            player->recording = recording;
            player->seconds = seconds;
            players.push_back(player);
            return player;
        };
        config.make_tagging = tagging_factory;
        config.make_playlists = playlists_factory;
        store = std::make_unique<DataStore>(config);
    }

    // Made with that code stored (none: no code), then 2 s on to its start.
    void start_with(const char* code) {
        // No code leaves a stored one in place; a test that starts more than once has to remove it
        // itself.
        if (code)
            settings->set_value(DataStore::customerCodeKey, QString(code));
        make_store();
        queue.advance(std::chrono::milliseconds(2000));
    }

    // The number fills the last twelve digits in decimal: site(10) ends in 000000000010.
    static QVariantMap site(int i) {
        const QString id = QString("5a17e000-0000-4000-8000-%1").arg(i, 12, 10, QChar('0'));
        return {{"id", id},
                {"name", QString("Court %1").arg(i)},
                {"hostname", ""},
                {"local_address", "http://127.0.0.1:1"},
                {"remote_address", "http://127.0.0.1:2"}};
    }
    static QVariantList site_list(int count, int first = 0) {
        QVariantList list;
        for (int i = first; i < first + count; ++i)
            list.push_back(site(i));
        return list;
    }

    // The last lookup succeeds with the list.
    void deliver(const QVariantList& list) {
        ASSERT_FALSE(sites->lookups.empty());
        sites->lookups.back().success(list);
    }
    // The subscription's answer, handled on the main queue.
    void answer(std::size_t subscription, std::optional<QString> server) {
        // A failed assertion ends only this helper; the test itself goes on.
        ASSERT_LT(subscription, sites->subscriptions.size());
        sites->subscriptions[subscription]->answer(std::move(server));
        queue.run_due();
    }
    // Three passes, so that an event posted while another is handled gets its turn too.
    void deliver_posts() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Empty parts are skipped, so the last line break adds no entry.
    QStringList lines() const { return QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts); }
    // What enter_one_site delivers.
    QVariantList one_site = site_list(1);
    // One site entered and answered with that server: the dashboard is shown.
    void enter_one_site(const QString& server) {
        start_with("CODE1");
        deliver(one_site);
        answer(0, server);
    }
};

} // namespace korvane::test
