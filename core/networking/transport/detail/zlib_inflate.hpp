#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Errors of inflating a response body: zlib's status, or one of the values below.
const boost::system::error_category& zlib_category();

enum class zlib_failure_t : int {
    truncated = 1000, // the input ended before the stream's end
    too_large = 1001, // the output passed its limit
};

boost::system::error_code make_error_code(zlib_failure_t failure);

// Inflates one zlib-wrapped (RFC 1950) stream; bytes after its end are ignored. On failure the
// output holds what was inflated so far.
template <typename Output>
boost::system::error_code inflate_zlib(std::string_view input, Output& output, std::uint64_t limit);

extern template boost::system::error_code inflate_zlib(std::string_view, std::string&, std::uint64_t);
extern template boost::system::error_code inflate_zlib(std::string_view, std::vector<char>&, std::uint64_t);

} // namespace korvane
