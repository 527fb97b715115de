/*
 * Walks the path one element at a time, so for "a/b" it checks and, if missing, creates "a" before
 * "a/b".
 */
#include "utils/ensure_dir_present.hpp"

#include <system_error>

namespace korvane {

void ensure_dir_present(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path accumulated;
    for (const auto& element : path) {
        accumulated /= element;
        std::error_code error;
        const fs::file_status status = fs::status(accumulated, error);
        // Tested before the error code, because a missing entry can set that too, and it is the
        // one case to create.
        if (status.type() == fs::file_type::not_found)
            fs::create_directory(accumulated);
        else if (error)
            throw fs::filesystem_error("cannot query directory status", accumulated, error);
    }
}

} // namespace korvane
