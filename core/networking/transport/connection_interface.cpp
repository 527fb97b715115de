/*
 * Builds the plain requests on top of the update requests: each passes no ETag and wraps its
 * callback, so an implementation has to supply only the update form.
 */
#include "networking/transport/connection_interface.hpp"

namespace korvane {

namespace {

template <typename T>
connection_interface_t::update_callback_t<T> to_plain(connection_interface_t::callback_t<T> callback) {
    return [callback = std::move(callback)](connection_interface_t::update_result_t<T> result) {
        if (result.index() == 0) {
            callback(std::move(std::get<0>(result)));
        } else if (auto& value = std::get<1>(result)) {
            callback(std::move(*value));
        } else {
            // Reached on an empty optional, for example when a server answers 304 to a request
            // that carried no If-None-Match field.
            callback(api_error_t(api_error_t::kind_t::content, request_errc::no_data,
                                 "no data despite not using etag"));
        }
    };
}

} // namespace

void connection_interface_t::async_request_string(request_t request, callback_t<std::string> callback) {
    async_request_string_update(std::move(request), std::nullopt, to_plain(std::move(callback)));
}

void connection_interface_t::async_request_vector(request_t request, callback_t<std::vector<char>> callback) {
    async_request_vector_update(std::move(request), std::nullopt, to_plain(std::move(callback)));
}

} // namespace korvane
