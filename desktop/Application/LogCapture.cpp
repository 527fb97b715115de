#include "desktop/Application/LogCapture.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the reader thread, the exit hook and the fatal signal handlers share. Only atomics and
// descriptors: the handlers may run at any point of any thread.
std::atomic<int> read_fd{-1};
std::atomic<int> console_fd{-1};
std::atomic<int> file_fd{-1};
// The standard descriptors as they were, given back when capture stops.
std::atomic<int> original_stdout{-1};
std::atomic<int> original_stderr{-1};
std::atomic<bool> reader_busy{false};
std::atomic<bool> reader_finished{false};
std::atomic<bool> stopping{false};
pthread_t reader_thread{};

std::once_flag started_once;
bool capturing = false;
std::optional<std::filesystem::path> file_path;

constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction fatal_previous_actions[sizeof fatal_signals / sizeof fatal_signals[0]];

// False once the descriptor failed for good; EINTR and short writes are retried.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The console first, then the file; a destination that fails is dropped, the other goes on.
void copy_out(const char* data, std::size_t size) {
    for (std::atomic<int>* target : {&console_fd, &file_fd}) {
        const int fd = target->load();
        if (fd >= 0 && !write_all(fd, data, size))
            target->store(-1);
    }
}

void read_pipe() {
    // Signals are for the other threads; a console that went away must not end the process
    // (a write then fails with EPIPE and the file goes on alone).
    sigset_t mask;
    sigfillset(&mask);
    for (int fatal : fatal_signals)
        sigdelset(&mask, fatal);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);

    static char buffer[64 * 1024];
    const int fd = read_fd.load();
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (got == 0)
            break;
        reader_busy.store(true);
        copy_out(buffer, static_cast<std::size_t>(got));
        reader_busy.store(false);
    }
    reader_finished.store(true);
}

// Copies what the pipe holds on the calling thread, without waiting for more.
void drain_here() {
    const int fd = read_fd.load();
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        copy_out(buffer, static_cast<std::size_t>(got));
    }
}

long long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Puts the standard descriptors back on the console and waits until the reader has copied what
// the pipe held. The pipe's last writers were descriptors 1 and 2, so the reader then meets its
// end; a child that inherited them may still hold it open, so an empty pipe and an idle reader
// for a while count as done too. Async-signal-safe.
void stop_capture() {
    if (stopping.exchange(true))
        return;
    const int out = original_stdout.load();
    const int err = original_stderr.load();
    if (out >= 0)
        ::dup2(out, STDOUT_FILENO);
    if (err >= 0)
        ::dup2(err, STDERR_FILENO);
    if (pthread_equal(pthread_self(), reader_thread)) {
        drain_here();
        return;
    }
    const long long deadline = now_ms() + 2000;
    long long quiet_since = -1;
    while (!reader_finished.load() && now_ms() < deadline) {
        int pending = 0;
        const bool quiet =
            ::ioctl(read_fd.load(), FIONREAD, &pending) == 0 && pending == 0 && !reader_busy.load();
        if (!quiet)
            quiet_since = -1;
        else if (quiet_since < 0)
            quiet_since = now_ms();
        else if (now_ms() - quiet_since >= 50)
            break;
        const timespec step{0, 1000000};
        ::nanosleep(&step, nullptr);
    }
}

void stop_at_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    stop_capture();
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
    stop_capture();
    // The earlier disposition takes over: the signal is blocked while this handler runs, so it is
    // delivered to that disposition (most often the default: the process ends) on return.
    for (std::size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
        if (fatal_signals[i] == signal)
            ::sigaction(signal, &fatal_previous_actions[i], nullptr);
    ::raise(signal);
}

void install_fatal_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
        ::sigaction(fatal_signals[i], &action, &fatal_previous_actions[i]);
}

std::string reason(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

struct opened_t {
    int fd = -1;
    std::filesystem::path path;
    std::string error;
};

opened_t open_log_file(const std::filesystem::path& home) {
    const auto folder = LogCapture::log_folder(home);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return {-1, {}, reason("could not use folder", folder, errno)};
        // The log holds what the client printed: the folder and its files are the user's alone.
        if (::mkdir(folder.c_str(), 0700) != 0)
            return {-1, {}, reason("could not create folder", folder, errno)};
    } else if (!S_ISDIR(status.st_mode)) {
        return {-1, {}, reason("could not use folder", folder, ENOTDIR)};
    }

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const auto path = folder / name;

    // Before the redirection: the console sees it, the file never does.
    std::fprintf(stdout, "log: %s\n", path.c_str());
    std::fflush(stdout);

    // Appending, so that a second launch within the same second adds to the file rather than
    // writing over the first one's lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {-1, path, "could not create log file " + path.string()};
    return {fd, path, {}};
}

std::string open_console_pipe(int log_fd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::string("could not create a pipe: ") + std::strerror(errno);
    // Room for bursts of many writers; the reader keeps up, and the system's cap may refuse this.
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);

    const int console = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int error_console = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    read_fd.store(ends[0]);
    console_fd.store(console);
    file_fd.store(log_fd);
    original_stdout.store(console);
    original_stderr.store(error_console);

    // The reader runs before anything reaches the pipe: without it the first 1 MiB of output
    // would block every writer.
    try {
        std::thread reader(read_pipe);
        reader_thread = reader.native_handle();
        reader.detach();
    } catch (const std::system_error& e) {
        ::close(ends[0]);
        ::close(ends[1]);
        read_fd.store(-1);
        return std::string("could not start the log reader: ") + e.what();
    }

    std::fflush(stdout);
    std::fflush(stderr);
    if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        const int error = errno;
        if (console >= 0)
            ::dup2(console, STDOUT_FILENO);
        if (error_console >= 0)
            ::dup2(error_console, STDERR_FILENO);
        // The reader meets the pipe's end and stops; the file stays unused.
        ::close(ends[1]);
        file_fd.store(-1);
        return std::string("could not redirect the standard streams: ") + std::strerror(error);
    }
    ::close(ends[1]);
    // A pipe makes stdout fully buffered; lines must reach the log as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    install_fatal_handlers();
    std::atexit(stop_at_exit);
    return {};
}

} // namespace

std::filesystem::path LogCapture::log_folder(const std::filesystem::path& home) {
    return home / "ApplicationLogs";
}

std::filesystem::path LogCapture::user_home() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

bool LogCapture::intercept_log() {
    return intercept_log(user_home());
}

bool LogCapture::intercept_log(const std::filesystem::path& home) {
    std::call_once(started_once, [&] {
        std::string error;
        try {
            opened_t opened = open_log_file(home);
            error = opened.error;
            if (error.empty()) {
                error = open_console_pipe(opened.fd);
                if (error.empty())
                    file_path = opened.path;
                else
                    ::close(opened.fd);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            std::fprintf(stdout, "error intercepting log: %s\n", error.c_str());
            std::fflush(stdout);
            return;
        }
        capturing = true;
    });
    return capturing;
}

std::optional<std::filesystem::path> LogCapture::log_file() {
    return file_path;
}

void LogCapture::show_log_files(const std::filesystem::path& home) {
    QProcess viewer;
    viewer.setProgram(QStringLiteral("xdg-open"));
    viewer.setArguments({QString::fromStdString(log_folder(home).string())});
    viewer.setStandardOutputFile(QProcess::nullDevice());
    viewer.setStandardErrorFile(QProcess::nullDevice());
    viewer.startDetached();
}
