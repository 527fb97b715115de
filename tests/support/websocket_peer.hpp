/*
 * Starts the peer as a child process with pipes on its standard input and output, and turns its
 * output into a list of lines that tests can wait on. A reader thread appends each complete line
 * under a mutex and signals a condition variable; the waiting methods search the list again at
 * each signal. The constructor returns once the peer has named its port, so port() is valid from
 * then on. The destructor stops the child first, which ends the reader's input and lets the thread
 * be joined.
 */
#pragma once

// Runs tests/support/ws_peer.py on 127.0.0.1 at a free port and follows the events it prints.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane::test {

class websocket_peer_t {
public:
    websocket_peer_t() {
        int in[2], out[2];
        // Close-on-exec keeps these four descriptors out of the child. If it inherited in[1], its
        // own input would never reach the end when the destructor closes this side.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so 0 and 1 stay open in the
        // child.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/support/ws_peer.py";
        std::vector<std::string> args{"/usr/bin/python3", script, "--port", "0"};
        // The pointers lead into the strings of args, which must stay unchanged until the spawn is
        // done.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        // The child's ends are closed here too: with out[1] still open in this process, the reader
        // would never see the end of the output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // posix_spawn returns its error number and does not report through errno.
        if (rc != 0)
            throw std::runtime_error("could not start the websocket peer");
        _stdin = in[1];
        _stdout = out[0];
        _reader = std::thread([this] { read_lines(); });
        // A line "port 40123" leaves "40123" after its first five characters.
        auto first = wait_line([](const std::string& l) { return l.rfind("port ", 0) == 0; });
        if (!first)
            throw std::runtime_error("the websocket peer did not start");
        _port = static_cast<unsigned short>(std::stoi(first->substr(5)));
    }

    ~websocket_peer_t() {
        ::close(_stdin); // the peer ends when its input closes
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        // The thread still reads _stdout until the child's end of the pipe closes, so the join
        // comes before the close.
        _reader.join();
        ::close(_stdout);
    }

    unsigned short port() const { return _port; }

    // The first line from index `from` on that matches, within the time.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds within = std::chrono::seconds(15),
                                         std::size_t from = 0) {
        std::unique_lock lock(_mutex);
        std::optional<std::string> found;
        // match runs with the mutex held and must not call back into this object. An empty result
        // means that the time ran out or the output ended without a match.
        _changed.wait_for(lock, within, [&] {
            for (std::size_t i = from; i < _lines.size(); ++i)
                if (match(_lines[i])) {
                    found = _lines[i];
                    return true;
                }
            return _ended;
        });
        return found;
    }

    // Waits until the peer has printed n events of a kind.
    bool wait_events(const std::string& kind, std::size_t n,
                     std::chrono::milliseconds within = std::chrono::seconds(15)) {
        // Counted afresh at each wake-up: a count kept across them would reach n early.
        const auto count = [&] {
            std::size_t seen = 0;
            // The added space stops a kind from matching a longer word that begins with it.
            for (const auto& line : _lines)
                seen += line.rfind(kind + " ", 0) == 0 ? 1 : 0;
            return seen;
        };
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, within, [&] { return count() >= n || _ended; });
        // The wait also stops at the time limit and at the end of the output, so the count
        // decides.
        return count() >= n;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(_mutex);
        return _lines;
    }

    // Lines of one kind ("open", "recv", "closed"), split into words.
    std::vector<std::vector<std::string>> events(const std::string& kind) {
        std::vector<std::vector<std::string>> result;
        for (const auto& line : lines()) {
            std::istringstream in(line);
            std::vector<std::string> words;
            for (std::string w; in >> w;)
                words.push_back(w);
            if (!words.empty() && words[0] == kind)
                result.push_back(words);
        }
        return result;
    }

    static std::string hex(const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Unsigned, as a signed char from 0x80 up would give a negative index. 0xaf gives 10 and
        // 15, hence "af".
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

private:
    // Plain reads, not stdio: a FILE locked by a blocking read would stall every fflush(NULL).
    void read_lines() {
        std::string pending;
        char chunk[4096];
        ssize_t n;
        // An interrupted read goes round again with n = -1, which the max below turns into an
        // append of nothing.
        while ((n = ::read(_stdout, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
            pending.append(chunk, std::max<ssize_t>(n, 0));
            // A chunk may hold several lines or part of one: "open 1\nre" yields "open 1" and
            // keeps "re" for the next read. A last piece without a newline is not reported.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string text = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::lock_guard lock(_mutex);
                _lines.push_back(std::move(text));
                _changed.notify_all();
            }
        }
        // Set under the mutex, so that a waiter cannot miss it between its check and its sleep.
        std::lock_guard lock(_mutex);
        _ended = true;
        _changed.notify_all();
    }

    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    unsigned short _port = 0;
    std::mutex _mutex;
    std::condition_variable _changed;
    // Guarded by _mutex, like _ended. Lines are only ever appended, so an index taken earlier
    // remains a valid start for wait_line.
    std::vector<std::string> _lines;
    bool _ended = false;
    std::thread _reader;
};

} // namespace korvane::test
