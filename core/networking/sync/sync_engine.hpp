#pragma once

// The offline queue of writes to the sites' REST APIs. A task is written to its own file at once
// and sent when its site's server answers and a bearer token is known; each site sends one task
// at a time, oldest first. Busy or unreachable servers are tried again later with a growing
// delay; other failures drop the task. Task files outlive the process and are queued again, in
// the order they were added, by the next engine on the folder.

#include "networking/api/api_object_traits.hpp"
#include "networking/sync/sync_task_info.hpp"
#include "networking/sync/sync_task_store.hpp"
#include "networking/transport/api_error.hpp"
#include "schemas/uuid.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace korvane {

class api_t;
class io_context_runner_t;
class sites_monitor_t;

class sync_engine_t {
public:
    using task_info_t = sync_task_info_t;
    using simple_callback_t = std::function<void(std::optional<api_error_t>)>;
    // Starts the task's request on the client; the callback gets no error on success.
    using action_t = std::function<void(api_t&, simple_callback_t)>;

    struct sync_task_t {
        action_t action;
        // Empty when the task could not be written and lives in memory only.
        std::filesystem::path file;
    };

    struct config_t {
        // The first delay after a transient failure; it doubles with each further one.
        std::chrono::milliseconds retry_delay{10000};
        std::chrono::milliseconds longest_retry_delay{300000};
    };

    class site_engine_t;

    // Creates the folder with its parents and queues the tasks stored there. Throws when the
    // folder cannot be made or read.
    sync_engine_t(std::filesystem::path folder, sites_monitor_t& sites_monitor, config_t config);
    sync_engine_t(std::filesystem::path folder, sites_monitor_t& sites_monitor);
    sync_engine_t(const sync_engine_t&) = delete;
    sync_engine_t& operator=(const sync_engine_t&) = delete;
    // Task files stay for the next engine.
    ~sync_engine_t();

    // Stores the task and queues it on its site. A task of no known kind, or whose data is no
    // valid UTF-8, is refused with a log line.
    void add_task(task_info_t task);

    template <typename T>
    requires is_api_update_object_t<T>::value void update(const schemas::uuid_t& site, const T& object) {
        add_task(task_info_t{task_info_t::update, site, std::string(sync_type_identity_t<T>::value),
                             nlohmann::json(object)});
    }

    std::filesystem::path store_task(const task_info_t& task);
    static task_info_t load_task(const std::filesystem::path& file);
    // Empty for a task of no known kind, or whose data its schema's reader refuses.
    static action_t make_action(const task_info_t& task);

private:
    // Null for a site the sites monitor does not know (logged once).
    site_engine_t* unsafe_get_site_engine(const schemas::uuid_t& site);

    std::mutex _mutex;
    sync_task_store_t _store;
    sites_monitor_t& _sites_monitor;
    config_t _config;
    std::unique_ptr<io_context_runner_t> _runner;
    std::map<schemas::uuid_t, std::unique_ptr<site_engine_t>> _site_engines;
    std::set<schemas::uuid_t> _unknown_sites;
};

} // namespace korvane
