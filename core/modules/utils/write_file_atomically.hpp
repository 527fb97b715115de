#pragma once

// Replacing a file as a whole, so that a reader (or a restart after a crash) finds either the old
// or the new content, never a part of it.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace korvane {

// How far a replaced file must survive a crash or a power cut.
enum class durability_t {
    // The file and its folder are synced before the call returns: the new content survives.
    durable,
    // No sync: fast, but after a crash the file may hold the old content, the new one or, on some
    // file systems, nothing. Only for files that can be fetched again.
    cache,
};

// Writes the bytes to a new temporary file in the folder of `path`, named after `path`'s file
// name with `temporary_marker`, a dot and six random characters appended, and renames it over
// `path`. The folder must exist.
//
// Throws std::filesystem::filesystem_error naming the failed step and the file system's error.
// The temporary file is then gone and `path` keeps what it held, except when only the final sync
// of the folder failed: the new content is then in place but may not survive a crash.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::byte> bytes,
                           durability_t durability, std::string_view temporary_marker = ".tmp");

inline void write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                  durability_t durability, std::string_view temporary_marker = ".tmp") {
    write_file_atomically(path, std::as_bytes(std::span(text.data(), text.size())), durability,
                          temporary_marker);
}

} // namespace korvane
