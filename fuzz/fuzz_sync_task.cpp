// Arbitrary bytes as a task file of the offline queue: loading gives a task or throws a runtime
// error, and a task read back from its own file text is the same task.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "networking/sync/sync_task_store.hpp"

namespace {

const std::filesystem::path& file() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-task-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern) / "task.json";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    korvane::sync_task_info_t task;
    try {
        task = korvane::sync_task_store_t::load(file());
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::string text;
    try {
        text = korvane::sync_task_store_t::file_text(task, 1);
    } catch (const nlohmann::json::exception&) {
        return 0; // text that is no UTF-8 is refused when written
    }
    auto again = korvane::sync_task_store_t::parse(nlohmann::json::parse(text), file());
    if (again.action != task.action || again.site != task.site || again.type != task.type ||
        again.data != task.data)
        __builtin_trap();
    (void)task.to_string();
    return 0;
}
