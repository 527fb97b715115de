#pragma once

#include <filesystem>

namespace korvane {

// Creates the missing directories of the path, outermost first. Existing entries of any kind are
// left alone; a failing status query or creation throws std::filesystem::filesystem_error
// (directories created so far stay).
void ensure_dir_present(const std::filesystem::path& path);

} // namespace korvane
