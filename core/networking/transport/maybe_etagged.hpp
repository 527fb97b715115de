#pragma once

#include <optional>
#include <string>
#include <utility>

namespace korvane {

// A response value together with the response's ETag; usable wherever a T is read.
template <typename T> struct maybe_etagged_t : T {
    std::optional<std::string> etag;

    maybe_etagged_t() = default;
    maybe_etagged_t(T value, std::optional<std::string> etag_ = std::nullopt)
        : T(std::move(value)), etag(std::move(etag_)) {}

    T& value() & { return *this; }
    const T& value() const& { return *this; }
    T&& value() && { return std::move(*this); }
};

} // namespace korvane
