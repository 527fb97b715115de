#pragma once

#include <boost/system/error_category.hpp>

#include <string>

namespace korvane {

// Error codes of name resolution: the value is the c-ares status.
class cares_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    const char* message(int value, char* buffer, std::size_t length) const noexcept override;
};

const boost::system::error_category& cares_category();

} // namespace korvane
