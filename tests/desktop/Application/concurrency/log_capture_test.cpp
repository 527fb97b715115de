// The log capture in child processes: what reaches the console and the per-launch file.

#include "log_capture_child.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

using korvane::test::scratch_dir_t;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so its absence shows up in the caller's
// checks.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs this binary as a child of that mode with HOME at home, standard output and error both on
// the console file; the child's wait status.
int run_child(const std::string& mode, const fs::path& home, const fs::path& console) {
    char self[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find this binary");
    self[length] = '\0';

    // The inherited HOME is dropped so that the child finds only the test's own entry.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "HOME=", 5) != 0)
            environment.emplace_back(*entry);
    environment.push_back("HOME=" + home.string());
    // These pointers reach into the strings of environment, which must therefore be complete
    // before this loop and stay unchanged until the spawn.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // argv wants writable character pointers, hence the local copies. With the program's path they
    // make the three arguments that main checks for.
    std::string flag = "--log-capture-child";
    std::string mode_text = mode;
    char* argv[] = {self, flag.data(), mode_text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The actions run in the order they were added, so descriptor 1 is already the console file
    // here. Duplicating it, instead of opening the file twice, gives both streams one shared
    // offset, and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn returns its error number directly; errno is not the place to look.
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start the child");
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so only that error is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The console less its first line, which must name the log file; the file's path.
struct console_t {
    fs::path log_file;
    std::string after_first_line;
};

// "log: /tmp/x.log\nrest" splits into "/tmp/x.log" and "rest"; the 5 skips the prefix. Without the
// prefix or a newline both parts come back empty, and a missing prefix is also recorded as a
// failure that does not stop the test.
console_t split_console(const std::string& console) {
    const auto end = console.find('\n');
    EXPECT_EQ(console.rfind("log: ", 0), 0u) << console.substr(0, 200);
    if (end == std::string::npos || console.rfind("log: ", 0) != 0)
        return {};
    return {console.substr(5, end - 5), console.substr(end + 1)};
}

// The same bytes, as cmp sees them.
void expect_same_bytes(const fs::path& a, const fs::path& b) {
    // cmp exits with 0 only when content and length both agree. The quotes keep a path with spaces
    // in one piece for the shell.
    const std::string command = "cmp '" + a.string() + "' '" + b.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Every line is one writer's whole line, and each writer's lines come in order, all of them.
void expect_whole_lines(const std::string& text, const std::map<char, int>& expected_counts) {
    // The index due next for each writer; a writer seen for the first time starts at 0. Lines of
    // different writers may interleave in any way.
    std::map<char, int> next;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated last line at " << start;
        const std::string line = text.substr(start, end - start);
        // The newline is not part of line, so 63 characters remain of the 64.
        ASSERT_EQ(line.size(), std::size_t(child_line_size - 1)) << "line at " << start << ": " << line;
        const char writer = line[0];
        // In "A 00000042 AAA..." the number fills positions 2 to 9 and the filler starts at 11.
        ASSERT_EQ(std::stoi(line.substr(2, 8)), next[writer]) << "line at " << start << ": " << line;
        ASSERT_EQ(line.find_first_not_of(writer, 11), std::string::npos) << line;
        ++next[writer];
        start = end + 1;
    }
    // Comparing whole maps also catches a writer that is missing, unexpected or short of lines at
    // the end.
    EXPECT_EQ(next, expected_counts);
}

// Each writer sends 16384 lines of 64 bytes, 1 MiB in all. That is far more than a Linux pipe
// holds by default (64 KiB), so a capture that left its pipe undrained would block them.
TEST(LogCapture, TwoWritersWhileTheMainThreadSleepsReachConsoleAndFileAlike) {
    scratch_dir_t dir;
    const fs::path console_file = dir / "console";
    const int status = run_child("two_writers", dir.path(), console_file);
    const std::string console = read_all(console_file);
    // Status 3 here means the child found its writers still blocked after two seconds.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << console.substr(0, 2000);

    const console_t parts = split_console(console);
    ASSERT_EQ(parts.log_file.parent_path(), dir / "ApplicationLogs");
    const std::string name = parts.log_file.filename().string();
    EXPECT_EQ(name.size(), std::string("YYYYMMDD-HHMMSS.log").size()) << name;
    // The first character that is no digit must sit at index 8, right after the eight date digits.
    EXPECT_EQ(name.find_first_not_of("0123456789"), 8u) << name;
    EXPECT_EQ(name.substr(8, 1), "-");

    const fs::path tail = dir / "console_after_log_line";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // cmp reads them.
    std::ofstream(tail, std::ios::binary) << parts.after_first_line;
    expect_same_bytes(tail, parts.log_file);
    expect_whole_lines(read_all(parts.log_file),
                       {{'A', child_lines_per_writer}, {'B', child_lines_per_writer}});

    // The log is the user's alone.
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat((dir / "ApplicationLogs").c_str(), &folder), 0);
    ASSERT_EQ(::stat(parts.log_file.c_str(), &file), 0);
    // The mask removes the file type bits and keeps the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
}

TEST(LogCapture, AContractFailureLeavesItsLineInTheFile) {
    scratch_dir_t dir;
    const fs::path console_file = dir / "console";
    const int status = run_child("fatal", dir.path(), console_file);
    const std::string console = read_all(console_file);
    // The child must die of the abort signal; a normal exit with any status fails.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
        << status << ": " << console.substr(0, 2000);

    const console_t parts = split_console(console);
    const std::string file = read_all(parts.log_file);
    const std::string last = "program failure: the last words\n";
    ASSERT_GE(file.size(), last.size());
    EXPECT_EQ(file.substr(file.size() - last.size()), last);
    // 1000 lines of 64 bytes and the 32 bytes of the last message make 64032, so nothing was lost
    // or added in between.
    EXPECT_EQ(file.size(), 1000u * child_line_size + last.size());
    // The console has it too, after the same lines.
    EXPECT_EQ(parts.after_first_line.substr(0, file.size()), file);
}

TEST(LogCapture, TwoLaunchesInOneSecondBothLandInTheSameFile) {
    // The two launches must fall into one second of the clock; a run that straddles a second
    // boundary is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fresh folder for each attempt keeps logs of an earlier one out of the comparison.
        scratch_dir_t dir;
        const int first = run_child("short", dir.path(), dir / "console1");
        const int second = run_child("short", dir.path(), dir / "console2");
        ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
        ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0);
        const console_t one = split_console(read_all(dir / "console1"));
        const console_t two = split_console(read_all(dir / "console2"));
        // Different names mean the clock moved on between the launches, which proves nothing
        // either way.
        if (one.log_file != two.log_file)
            continue;
        // The second launch must append: a truncated file would hold only its own 200 lines. Order
        // matters too, with the first launch's output in front.
        EXPECT_EQ(read_all(one.log_file), one.after_first_line + two.after_first_line);
        expect_whole_lines(two.after_first_line, {{'A', 100}, {'B', 100}});
        return;
    }
    FAIL() << "no two launches within one second";
}

// Both cases put a plain file where a folder has to be, so the path cannot be used whatever the
// user's permissions are. The child must still exit with 0.
TEST(LogCapture, AnUnusableHomeIsReportedAndStartUpGoesOn) {
    struct case_t {
        const char* name;
        std::string blocker; // a file where a folder is needed, relative to the scratch folder
        std::string home;
    };
    const std::vector<case_t> cases = {
        {"home is a file", "home", "home"},
        {"the log folder's name is taken by a file", "home/ApplicationLogs", "home"},
    };
    for (const auto& c : cases) {
        scratch_dir_t dir;
        dir.write(c.blocker, "not a folder");
        const fs::path console_file = dir / "console";
        const int status = run_child("carry_on", dir / c.home, console_file);
        const std::string console = read_all(console_file);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << console;
        // rfind with position 0 matches only at the very start, so the error has to come before
        // all other output.
        EXPECT_EQ(console.rfind("error intercepting log: ", 0), 0u) << c.name << ": " << console;
        EXPECT_NE(console.find("Not a directory"), std::string::npos) << c.name << ": " << console;
        // The leading newline requires the message to begin a line of its own, and the 0 shows
        // that intercept_log returned false.
        EXPECT_NE(console.find("\nstart-up goes on, capturing: 0\n"), std::string::npos)
            << c.name << ": " << console;
    }
}

} // namespace
