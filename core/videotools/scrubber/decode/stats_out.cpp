#include "videotools/scrubber/decode/stats_out.hpp"

#include <utility>

#include <boost/format.hpp>

#include "utils/log.hpp"

namespace my_rtsp {

stats_out_t::stats_out_t(std::filesystem::path path) : _path(std::move(path)) {
    std::ofstream out(_path, std::ios::out | std::ios::trunc);
    if (!out) {
        // The path prints quoted, so that a name with blanks or quotes reads back unambiguously.
        korvane::log_message(boost::format("failed opening stats output '%s'") % _path);
        return;
    }
    _out = std::move(out);
}

void stats_out_t::write_line(const std::string& text) {
    if (!_out)
        return;
    *_out << text << '\n';
    _out->flush();
    if (!*_out) {
        korvane::log_message(boost::format("failed writing to stats output '%s'") % _path);
        _out.reset();
    }
}

void stats_out_t::write_line(const boost::format& message) {
    write_line(message.str());
}

} // namespace my_rtsp
