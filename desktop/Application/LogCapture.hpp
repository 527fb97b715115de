#pragma once

// Everything the process writes to standard output and standard error goes, from the start of
// capture to its end, both to the console it started with and to one log file per launch,
// "<home>/ApplicationLogs/YYYYMMDD-HHMMSS.log". A thread of its own copies the pipe behind the
// two descriptors, so writers never wait for the main thread; at exit and at a fatal signal the
// pipe is drained first, so the last lines (a contract failure's) reach the file.

#include <filesystem>
#include <optional>
#include <string>

class LogCapture {
public:
    // Starts capture once per process; later calls do nothing. On failure prints "error
    // intercepting log: " and the reason to the console, and the streams stay as they were.
    // Never throws. Returns whether capture runs.
    static bool intercept_log(const std::filesystem::path& home);
    // The same under the user's home folder (HOME, else the password database's).
    static bool intercept_log();

    // "<home>/ApplicationLogs".
    static std::filesystem::path log_folder(const std::filesystem::path& home);
    static std::filesystem::path user_home();
    // The file being written, none before capture started.
    static std::optional<std::filesystem::path> log_file();

    // Opens the log folder in the desktop's file viewer; the viewer's output stays out of the log.
    static void show_log_files(const std::filesystem::path& home);
};
