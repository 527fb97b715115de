/*
 * Records the calls made on each interface in public fields and answers from values the test sets,
 * so a test can drive the application state and then inspect what it asked for. The sites fake has
 * the only real protocol: startMonitor names the known sites, subscribeToSite accepts only those,
 * and the test sends answers through the recorded subscription until its handle ends it. The
 * dashboard fake can also run a hook during a load. Only the subscriptions are guarded for use
 * from several threads.
 */
#pragma once

// Stand-ins for what the application state drives but other parts build: the sites service
// (answers given by the test), the dashboard page model, the player model, the window registry,
// the menu synchronisation and the external monitors.

#include "app/Classes/DashboardModel.hpp"
#include "app/Classes/MenuSynchronization.hpp"
#include "app/Classes/PlayerModel.hpp"
#include "app/Classes/SiteService.hpp"
#include "app/Classes/WindowRegistry.hpp"

#include "Classes/ExternalMonitorTargets.hpp"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace korvane::test {

class fake_sites_t final : public SiteService {
public:
    // Both blocks are only stored; the caller hears nothing until the test invokes one of them.
    struct lookup_t {
        QString code;
        Sites::SuccessBlock success;
        Sites::FailureBlock failure;
    };
    // Shared by the test and the handle given to the caller. The lock is held while the block
    // runs, so unsubscribing from another thread waits for a running answer, and no answer is
    // delivered afterwards. The block must not end its own subscription on the same thread, as the
    // mutex is not recursive.
    struct subscription_t {
        QString site;
        ConnectionBlock block;
        // Atomic because startMonitor reads it without taking the mutex.
        std::atomic<bool> ended{false};
        // Answers as the monitor's threads would, until the subscription ends.
        void answer(std::optional<QString> server) {
            std::lock_guard lock(mutex);
            if (!ended)
                block(std::move(server));
        }
        std::mutex mutex;
    };

    std::vector<lookup_t> lookups;
    std::vector<QVariantList> monitors;
    // At each startMonitor: how many subscriptions were still live.
    std::vector<int> live_at_start;
    // Entries stay after their handles are gone, so a test can still call answer on an ended one
    // and see that nothing arrives.
    std::vector<std::shared_ptr<subscription_t>> subscriptions;
    std::map<QString, QString> tokens;

    void getSitesForCustomerCode(const QString& code, Sites::SuccessBlock success,
                                 Sites::FailureBlock failure) override {
        lookups.push_back({code, std::move(success), std::move(failure)});
    }
    // Counts live subscriptions before recording the new list: with two made and one ended it
    // stores 1, which shows whether the caller dropped the old ones before restarting.
    void startMonitor(const QVariantList& sites) override {
        int live = 0;
        for (const auto& subscription : subscriptions)
            live += !subscription->ended;
        live_at_start.push_back(live);
        monitors.push_back(sites);
    }
    // Only the latest startMonitor list counts. A site from an earlier list, or a call before the
    // first startMonitor, throws, so the order of calls is part of what a test checks.
    std::unique_ptr<Subscription> subscribeToSite(const QString& site, ConnectionBlock block) override {
        bool known = false;
        if (!monitors.empty())
            for (const auto& entry : monitors.back())
                known = known || entry.toMap().value("id").toString() == site;
        if (!known)
            throw std::runtime_error("unknown site id");
        auto state = std::make_shared<subscription_t>();
        state->site = site;
        state->block = std::move(block);
        subscriptions.push_back(state);
        return std::make_unique<handle_t>(state);
    }
    // A site without an entry gives no value, which differs from an entry holding an empty string.
    std::optional<QString> getTokenForSite(const QString& site) const override {
        auto found = tokens.find(site);
        if (found == tokens.end())
            return std::nullopt;
        return found->second;
    }
    std::shared_ptr<SitesMonitor> getMonitor() const override { return nullptr; }

private:
    // Destroying the handle ends the subscription, so a caller may simply drop it. Ending it twice
    // changes nothing, since the flag is only set again.
    class handle_t final : public Subscription {
    public:
        explicit handle_t(std::shared_ptr<subscription_t> state) : _state(std::move(state)) {}
        ~handle_t() override { unsubscribe(); }
        void unsubscribe() override {
            std::lock_guard lock(_state->mutex);
            _state->ended = true;
        }

    private:
        std::shared_ptr<subscription_t> _state;
    };
};

// The setters store their value and load_site leaves loaded and loading alone; a test or its
// on_load hook has to move those itself.
class fake_dashboard_t final : public DashboardModel {
public:
    bool loaded = false;
    bool loading = true;
    float progress = 0;
    int closes = 0;
    std::vector<std::pair<QString, QString>> loads;
    // What the page does once loaded (the demo's sign-in).
    std::function<void(const QString& server, const QString& site_id)> on_load;

    bool is_loaded() const override { return loaded; }
    void set_is_loaded(bool value) override { loaded = value; }
    void set_is_loading(bool value) override { loading = value; }
    float load_progress() const override { return progress; }
    // Signals on each call, even when the value is the same as before.
    void set_load_progress(float value) override {
        progress = value;
        Q_EMIT load_progressChanged();
    }
    // The load is recorded before the hook runs, so the hook finds its own entry in loads. The
    // hook finishes before load_site returns, so the caller sees its effects at once.
    void load_site(const QString& server, const QString& site_id) override {
        loads.emplace_back(server, site_id);
        if (on_load)
            on_load(server, site_id);
    }
    void close() override { ++closes; }
};

class fake_player_t final : public PlayerModel {
public:
    // One entry for each call, in order, so repeated or redundant switches show up as well.
    std::vector<bool> joystick;
    int destroys = 0;
    Recording recording;
    float seconds = 0;
    // What the menu reads, set by the test; its options point at `options` when set.
    menu_state_t state;
    // Kept in the player so that a pointer to it in state stays valid as long as the player does.
    CameraViewOptions options;
    std::vector<float> played_from;
    void set_joystick_enabled(bool enabled) override { joystick.push_back(enabled); }
    void destroy() override { ++destroys; }
    menu_state_t menu_state() const override { return state; }
    void play_from(float at) override { played_from.push_back(at); }
};

// Popup closing and full cleanup have separate counters, so a test can tell which of the two was
// asked for.
struct fake_windows_t final : WindowRegistry {
    int popups_closed = 0;
    int cleanups = 0;
    int saves = 0;
    int restores = 0;
    std::vector<QVariantMap> livestreams;
    std::vector<QVariantMap> previews;
    void open_livestream_window(const QVariantMap& request) override { livestreams.push_back(request); }
    // Only the request is kept; the optional second argument is dropped and cannot be checked
    // afterwards.
    void open_camera_preview_window(const QVariantMap& request, const std::optional<QString>&) override {
        previews.push_back(request);
    }
    void close_popup_windows() override { ++popups_closed; }
    void cleanup_windows() override { ++cleanups; }
    void save_current_window_state() override { ++saves; }
    void restore_last_window_state() override { ++restores; }
};

// Calls are counted or stored and have no further effect, so a sync here does not read the
// player's menu state.
struct fake_menu_t final : MenuSynchronization {
    int syncs = 0;
    int dashboard_visits = 0;
    std::vector<QVariantMap> tags;
    void sync_main_menu() override { ++syncs; }
    void visit_web_dashboard() override { ++dashboard_visits; }
    void play_tag(const QVariantMap& user_info) override { tags.push_back(user_info); }
};

// Both callbacks are discarded, so no render target is ever requested through them.
struct fake_external_monitor_t final : ExternalMonitorTargets {
    void addRenderTarget(target_callback_t, target_callback_t) override {}
    void removeRenderTarget() override {}
};

} // namespace korvane::test
