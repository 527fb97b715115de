/*
 * Inflates a zlib stream held in memory into a string or a vector, one scratch buffer at a time,
 * up to a size limit. Failures come back as error codes of a single category, which carries zlib's
 * own statuses as well as the two values added here.
 */
#include "networking/transport/detail/zlib_inflate.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace korvane {

namespace {

class zlib_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "zlib"; }
    std::string message(int value) const override {
        switch (value) {
        case Z_NEED_DICT:
            return "inflate needs a dictionary";
        case Z_ERRNO:
            return "inflate failed with a system error";
        case Z_STREAM_ERROR:
            return "inflate stream error";
        case Z_DATA_ERROR:
            return "inflate data error";
        case Z_MEM_ERROR:
            return "inflate out of memory";
        case Z_BUF_ERROR:
            return "inflate made no progress";
        case Z_VERSION_ERROR:
            return "zlib version mismatch";
        // The added values start at 1000, far from zlib's small status numbers, so one switch can
        // tell them all apart.
        case static_cast<int>(zlib_failure_t::truncated):
            return "deflate stream cut short";
        case static_cast<int>(zlib_failure_t::too_large):
            return "inflated body too large";
        }
        return "zlib status " + std::to_string(value);
    }
};

} // namespace

// Error categories are compared by address, so every code has to refer to this one instance.
const boost::system::error_category& zlib_category() {
    static const zlib_category_impl instance;
    return instance;
}

boost::system::error_code make_error_code(zlib_failure_t failure) {
    return {static_cast<int>(failure), zlib_category()};
}

template <typename Output>
boost::system::error_code inflate_zlib(std::string_view input, Output& output, std::uint64_t limit) {
    output.clear();
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // zlib counts input in a uInt; a longer input would have been cut by the cast above, so it is
    // refused before use.
    if (input.size() > std::numeric_limits<uInt>::max())
        return make_error_code(zlib_failure_t::too_large);
    // 15 window bits accept every window size of the zlib format and expect its header.
    int status = inflateInit2(&stream, 15);
    if (status != Z_OK)
        return {status, zlib_category()};
    std::array<char, 64 * 1024> scratch;
    boost::system::error_code result;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
        stream.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&stream, Z_SYNC_FLUSH);
        const std::size_t produced = scratch.size() - stream.avail_out;
        // Checked before appending, so the output never passes the limit: with a limit of 100000,
        // a first full pass keeps 65536 bytes and a second full one fails.
        if (output.size() + produced > limit) {
            result = make_error_code(zlib_failure_t::too_large);
            break;
        }
        output.insert(output.end(), scratch.data(), scratch.data() + produced);
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with no input left and nothing produced is no error of its own: it falls
        // through to the truncation test below. Empty input ends that way.
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0 && produced == 0)) {
            result = {status, zlib_category()};
            break;
        }
        // All input used and no more output to come: the stream ended early.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            result = make_error_code(zlib_failure_t::truncated);
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

// The header declares these two as extern templates; another Output type needs its own line here.
template boost::system::error_code inflate_zlib(std::string_view, std::string&, std::uint64_t);
template boost::system::error_code inflate_zlib(std::string_view, std::vector<char>&, std::uint64_t);

} // namespace korvane
