#pragma once

// The folder of the offline queue: one file per task, "<uuid4>.json", holding the task as
// compact JSON with sorted keys and an "order" member that keeps the order tasks were added in
// across restarts. Files are written under a temporary name and renamed, so a reader never sees
// half a task.

#include "networking/sync/sync_task_info.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {

class sync_task_store_t {
public:
    struct stored_t {
        std::filesystem::path file;
        sync_task_info_t task;
    };

    // Creates the folder with its parents; throws the file system's error when it cannot.
    explicit sync_task_store_t(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return _folder; }

    // Writes the task under a new name and returns the path. Throws when it cannot be written
    // (nothing is left behind) or the data is no valid UTF-8.
    std::filesystem::path store(const sync_task_info_t& task);

    // Reads one task file. Throws std::runtime_error on a file that is no task.
    static sync_task_info_t load(const std::filesystem::path& file);
    static sync_task_info_t parse(const nlohmann::json& json, const std::filesystem::path& file);

    // The tasks of the folder in the order they were added: files with "order" by it, after
    // older files without it by modification time; ties by file name. Removes leftover temporary
    // files; files that are no task are renamed to "<name>.bad" with a log line. Later stored
    // tasks order after all of these.
    std::vector<stored_t> load_all();

    // Deletes a task's file; one that is gone already is no error, another failure is logged.
    void remove(const std::filesystem::path& file);
    // Renames a file to "<name>.bad" with a log line naming the reason.
    void set_aside(const std::filesystem::path& file, const std::string& reason);

    // The compact, key-sorted text of a task file.
    static std::string file_text(const sync_task_info_t& task, std::int64_t order);

private:
    std::filesystem::path _folder;
    std::atomic<std::int64_t> _next_order{0};
};

} // namespace korvane
