#pragma once

// The network test rig from C++: rig_t starts peers with tests/support/rig.py in a private
// temporary folder and stops all of them when it is destroyed.
//
//   korvane::test::rig_t rig;
//   auto dns = rig.start("dnsmasq", {"--record", "a.test=127.0.0.5,::1"});
//   int port = std::stoi(dns.at("port"));
//
// start returns the "key=value" lines the service prints (see rig.py for each service's keys)
// and throws std::runtime_error when the service does not come up.

#include "support/scratch_dir.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef KORVANE_SOURCE_DIR
#error "KORVANE_SOURCE_DIR must name the source tree"
#endif

namespace korvane::test {

class rig_t {
public:
    rig_t() = default;
    ~rig_t() { run("stop", {}); }
    rig_t(const rig_t&) = delete;
    rig_t& operator=(const rig_t&) = delete;

    std::map<std::string, std::string> start(const std::string& service,
                                             const std::vector<std::string>& args = {}) {
        std::vector<std::string> all{service};
        all.insert(all.end(), args.begin(), args.end());
        std::map<std::string, std::string> values;
        std::string output = run("start", all);
        std::size_t begin = 0;
        while (begin < output.size()) {
            auto end = output.find('\n', begin);
            if (end == std::string::npos)
                end = output.size();
            auto line = output.substr(begin, end - begin);
            if (auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
            begin = end + 1;
        }
        if (values.empty())
            throw std::runtime_error("rig: " + service + " did not start");
        return values;
    }

    std::string dir() const { return dir_.path().string(); }

    static std::string script() { return std::string(KORVANE_SOURCE_DIR) + "/tests/support/rig.py"; }

private:
    static std::string quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    std::string run(const std::string& command, const std::vector<std::string>& args) {
        std::string line = "/usr/bin/python3 " + quote(script()) + " " + command;
        for (const auto& arg : args)
            line += " " + quote(arg);
        line += " --dir " + quote(dir()) + " --owner " + std::to_string(::getpid());
        std::string output;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            std::array<char, 4096> buffer;
            std::size_t n;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
                output.append(buffer.data(), n);
            ::pclose(pipe);
        }
        return output;
    }

    scratch_dir_t dir_;
};

} // namespace korvane::test
