#pragma once

// A diagnostic text file written line by line: each line is flushed as it is written, and a file
// that cannot be opened or written drops every later line instead of failing its caller.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/format/format_fwd.hpp>

namespace my_rtsp {

class stats_out_t {
public:
    // Makes the file empty.
    explicit stats_out_t(std::filesystem::path path);
    stats_out_t(const stats_out_t&) = delete;
    stats_out_t& operator=(const stats_out_t&) = delete;

    void write_line(const std::string& text);
    void write_line(const boost::format& message);

    const std::filesystem::path& path() const { return _path; }
    bool is_open() const { return _out.has_value(); }

private:
    std::filesystem::path _path;
    std::optional<std::ofstream> _out;
};

} // namespace my_rtsp
