/*
 * Turns queued writes into one JSON file each and back. Storing stamps a task with the next number
 * of the counter _next_order; load_all reads the folder, sorts by those numbers and lifts the
 * counter past the highest, so it has to run before a new process stores its first task if new
 * tasks are to follow the old ones. Both ways of loading go through parse, which throws on a
 * malformed task; load_all catches that for each file and has the file renamed, so one bad file
 * does not stop the rest.
 */
#include "networking/sync/sync_task_store.hpp"

#include "schemas/load_json_nl.hpp"
#include "utils/ensure_dir_present.hpp"
#include "utils/log.hpp"
#include "utils/write_file_atomically.hpp"

#include <boost/format.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// is_temporary spells this ending out again as part of ".json.tmp", so the two must change
// together or leftovers are no longer found and deleted.
constexpr const char* temporary_marker = ".tmp";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A task file being written: "<uuid>.json.tmp", with or without the writer's random ending.
bool is_temporary(const std::string& name) {
    // Cutting at the last dot drops a random ending: "a.json.tmp.x1" becomes "a.json.tmp" and
    // matches, while "a.json" becomes "a" and does not.
    const auto dot = name.rfind('.');
    return ends_with(name, ".json.tmp") ||
           (dot != std::string::npos && ends_with(name.substr(0, dot), ".json.tmp"));
}

std::string new_name() {
    // One generator per thread, so that calls on different threads share no generator state and
    // need no lock.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace

sync_task_store_t::sync_task_store_t(fs::path folder) : _folder(std::move(folder)) {
    ensure_dir_present(_folder);
}

std::string sync_task_store_t::file_text(const sync_task_info_t& task, std::int64_t order) {
    // Objects keep their members in key order, so the text comes out sorted.
    nlohmann::json json{{"action", task.action},
                        {"data", task.data},
                        {"order", order},
                        {"site", static_cast<std::string>(task.site)},
                        {"type", task.type}};
    // Throws on text that is no valid UTF-8. In store this happens before a file is touched, so a
    // refused task leaves nothing on disk.
    return json.dump();
}

fs::path sync_task_store_t::store(const sync_task_info_t& task) {
    // The number is used up even when the write fails later. Gaps do no harm, since only the
    // relative order of the numbers counts.
    std::string text = file_text(task, _next_order++);
    std::string name = new_name();
    fs::path file = _folder / (name + ".json");
    try {
        // A stored task must outlive a crash, so the file is synced.
        write_file_atomically(file, text, durability_t::durable, temporary_marker);
    } catch (...) {
        // Only the folder's sync failed when the file is there; a task reported as not stored
        // must not run again after a restart.
        std::error_code ignored;
        fs::remove(file, ignored);
        throw;
    }
    return file;
}

// Checks presence and JSON type of each member before converting, so that the error names the file
// and what is wrong with it. "order" is not required here; load_all deals with it.
sync_task_info_t sync_task_store_t::parse(const nlohmann::json& json, const fs::path& file) {
    auto member = [&](const char* key) -> const nlohmann::json& {
        if (!json.is_object() || !json.contains(key))
            throw std::runtime_error("task file '" + file.string() + "' lacks \"" + key + "\"");
        return json.at(key);
    };
    const auto& action = member("action");
    const auto& site = member("site");
    const auto& type = member("type");
    const auto& data = member("data");
    if (!action.is_number_integer())
        throw std::runtime_error("task file '" + file.string() + "': \"action\" is no integer");
    if (!site.is_string() || !type.is_string())
        throw std::runtime_error("task file '" + file.string() + "': \"site\" or \"type\" is no text");
    auto value = action.get<std::int64_t>();
    // The check comes before the narrowing cast, which would otherwise turn 4294967296 into 0 and
    // so into a valid post.
    if (value < INT32_MIN || value > INT32_MAX)
        throw std::runtime_error("task file '" + file.string() + "': \"action\" out of range");
    sync_task_info_t task;
    task.action = static_cast<std::int32_t>(value);
    task.site = schemas::uuid_t(site.get<std::string>());
    task.type = type.get<std::string>();
    task.data = data;
    return task;
}

sync_task_info_t sync_task_store_t::load(const fs::path& file) {
    return parse(load_json_nl(file, false), file);
}

std::vector<sync_task_store_t::stored_t> sync_task_store_t::load_all() {
    struct entry_t {
        stored_t stored;
        std::optional<std::int64_t> order;
        fs::file_time_type time;
    };
    std::vector<entry_t> entries;
    std::optional<std::int64_t> highest;
    for (const auto& item : fs::directory_iterator(_folder)) {
        const fs::path& file = item.path();
        std::string name = file.filename().string();
        std::error_code error;
        // With an error code instead of an exception, an entry whose type cannot be read is
        // skipped like a folder.
        if (!item.is_regular_file(error))
            continue;
        // A leftover of an interrupted write was never renamed into place, so it is deleted, not
        // loaded. A write still under way in this folder would lose its file too, so loading
        // belongs before storing starts.
        if (is_temporary(name)) {
            fs::remove(file, error);
            continue;
        }
        if (file.extension() != ".json")
            continue;
        try {
            auto json = load_json_nl(file, false);
            entry_t entry{{file, parse(json, file)}, std::nullopt, {}};
            if (json.contains("order") && json["order"].is_number_integer()) {
                entry.order = json["order"].get<std::int64_t>();
                // value_or makes the first order found the starting value, so negative numbers
                // work as well: -5 alone gives -5, not 0.
                highest = std::max(highest.value_or(*entry.order), *entry.order);
            } else {
                entry.time = fs::last_write_time(file);
            }
            entries.push_back(std::move(entry));
        } catch (const std::exception& e) {
            // Failures of reading, parsing and fetching the modification time all end here, and
            // the loop goes on with the next file.
            set_aside(file, e.what());
        }
    }
    std::sort(entries.begin(), entries.end(), [](const entry_t& a, const entry_t& b) {
        auto key = [](const entry_t& e) {
            // Tuples compare from left to right and false sorts before true: a file without an
            // order has the key (false, 0, time, name) and precedes (true, 3, empty time, name).
            // Ordered files all share the empty time, so equal orders fall through to the name.
            return std::make_tuple(e.order.has_value(), e.order.value_or(0), e.time,
                                   e.stored.file.filename().string());
        };
        return key(a) < key(b);
    });
    // Raises the counter but never lowers it: with a highest order of 7 the next is 8, and a
    // counter already at 9 stays. A failed exchange reloads current, so the loop ends once another
    // thread has moved the counter far enough.
    if (highest) {
        std::int64_t next = *highest + 1;
        std::int64_t current = _next_order.load();
        while (current < next && !_next_order.compare_exchange_weak(current, next)) {
        }
    }
    std::vector<stored_t> result;
    result.reserve(entries.size());
    for (auto& entry : entries)
        result.push_back(std::move(entry.stored));
    return result;
}

// A failure is logged and not thrown; a file that stays behind is picked up again by the next
// load_all.
void sync_task_store_t::remove(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        log_message(boost::format("could not delete task file '%s': %s") % file.string() % error.message());
}

void sync_task_store_t::set_aside(const fs::path& file, const std::string& reason) {
    fs::path aside = file;
    // Appends to the whole name, so "a.json" becomes "a.json.bad". Its extension is then ".bad",
    // which load_all skips, so the file is reported once and kept for inspection.
    aside += ".bad";
    std::error_code error;
    fs::rename(file, aside, error);
    if (error)
        log_message(boost::format("task file '%s' is no task (%s) and could not be set aside: %s") %
                    file.string() % reason % error.message());
    else
        log_message(boost::format("task file '%s' is no task, set aside as '%s': %s") % file.string() %
                    aside.filename().string() % reason);
}

} // namespace korvane
