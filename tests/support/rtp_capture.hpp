#pragma once

// The C++ side of tests/support/rtp_capture.py: runs a sender against a pair of loopback UDP
// ports and reads back the datagrams it sent.
//
//   auto capture = korvane::test::capture_rtp(dir / "a.cap",
//       "ffmpeg -i src.mkv -c copy -f rtp 'rtp://127.0.0.1:{rtp_port}'");
//   for (const auto& packet : capture.rtp) ...

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace korvane::test {

struct rtp_capture_t {
    std::vector<std::vector<std::uint8_t>> rtp;
    std::vector<std::vector<std::uint8_t>> rtcp;
};

// Standard output of a shell command; throws when it exits with a failure.
inline std::string shell_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed (" + std::to_string(status) + "): " + command + "\n" + output);
    return output;
}

inline rtp_capture_t read_rtp_capture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    rtp_capture_t capture;
    std::size_t i = 0;
    while (i + 5 <= bytes.size()) {
        const std::uint8_t channel = bytes[i];
        const std::size_t size = (std::size_t{bytes[i + 1]} << 24) | (std::size_t{bytes[i + 2]} << 16) |
                                 (std::size_t{bytes[i + 3]} << 8) | bytes[i + 4];
        i += 5;
        if (size > bytes.size() - i)
            throw std::runtime_error("truncated capture " + file.string());
        (channel == 0 ? capture.rtp : capture.rtcp)
            .emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                          bytes.begin() + static_cast<std::ptrdiff_t>(i + size));
        i += size;
    }
    return capture;
}

// Runs the sender command (a shell command line without double quotes, holding "{rtp_port}" and
// "{rtcp_port}") under the capture program and returns what it sent.
inline rtp_capture_t capture_rtp(const std::filesystem::path& file, const std::string& sender) {
    const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/support/rtp_capture.py";
    shell_output("/usr/bin/python3 '" + script + "' --out '" + file.string() + "' -- /bin/sh -c \"" + sender +
                 "\" 2>&1");
    return read_rtp_capture(file);
}

} // namespace korvane::test
