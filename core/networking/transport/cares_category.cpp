/*
 * Makes c-ares status numbers usable as Boost error codes whose message is the status's symbolic
 * name. Both message overloads read the same table, and cares_category hands out the single shared
 * instance.
 */
#include "networking/transport/cares_category.hpp"

#include <array>
#include <cstring>

namespace korvane {

namespace {

// Our own table: the installed c-ares may predate some of these statuses.
constexpr std::array<const char*, 27> status_names{
    "ARES_SUCCESS",         "ARES_ENODATA",       "ARES_EFORMERR",
    "ARES_ESERVFAIL",       "ARES_ENOTFOUND",     "ARES_ENOTIMP",
    "ARES_EREFUSED",        "ARES_EBADQUERY",     "ARES_EBADNAME",
    "ARES_EBADFAMILY",      "ARES_EBADRESP",      "ARES_ECONNREFUSED",
    "ARES_ETIMEOUT",        "ARES_EOF",           "ARES_EFILE",
    "ARES_ENOMEM",          "ARES_EDESTRUCTION",  "ARES_EBADSTR",
    "ARES_EBADFLAGS",       "ARES_ENONAME",       "ARES_EBADHINTS",
    "ARES_ENOTINITIALIZED", "ARES_ELOADIPHLPAPI", "ARES_EADDRGETNETWORKPARAMS",
    "ARES_ECANCELLED",      "ARES_ESERVICE",      "ARES_ENOSERVER",
};

const char* status_name(int value) {
    // The value is the index into the table, so its order must follow the c-ares numbering: 1
    // gives "ARES_ENODATA". Values such as -1 or 27 lie outside and give an empty text, never
    // null, which both callers rely on.
    if (value < 0 || static_cast<std::size_t>(value) >= status_names.size())
        return "";
    return status_names[static_cast<std::size_t>(value)];
}

} // namespace

const char* cares_category_impl::name() const noexcept {
    return "c-ares";
}

std::string cares_category_impl::message(int value) const {
    return status_name(value);
}

const char* cares_category_impl::message(int value, char* buffer, std::size_t length) const noexcept {
    // Without this, length - 1 would wrap around to a huge count.
    if (length == 0)
        return buffer;
    // strncpy writes no terminator when the name fills the count, hence the explicit one: a length
    // of 5 gives "ARES".
    std::strncpy(buffer, status_name(value), length - 1);
    buffer[length - 1] = '\0';
    return buffer;
}

const boost::system::error_category& cares_category() {
    static const cares_category_impl instance;
    return instance;
}

} // namespace korvane
