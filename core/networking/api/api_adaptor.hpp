/*
 * Turns typed requests for service objects into JSON requests on a connection and hands each
 * result, or its error, to a callback. A typed get or list composes its path, runs through
 * async_get_schema to async_get_json, and has convert turn the reply into the schema type. Posts
 * and updates go the other way: the value becomes JSON first and is then passed to the JSON call.
 * The blocking get is async_get plus a waiter. The connection pointer starts out null, so
 * set_connection has to come before the first request.
 */
#pragma once

#include "networking/api/api_object_traits.hpp"
#include "networking/api/wait_for_callback.hpp"
#include "networking/transport/api_error.hpp"
#include "networking/transport/connection_interface.hpp"
#include "networking/transport/maybe_etagged.hpp"
#include "schemas/uuid.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// A payload with its response's ETag, kept as a member (not a base), so a JSON value inside
// never meets the JSON library's converting constructors. Moving leaves the source empty.
template <typename T> struct maybe_etagged_safe_t {
    // T needs a default constructor, because both move operations put T{} in place of the value
    // they take. For a JSON value that is null.
    T value;
    std::optional<std::string> etag;

    // The parentheses around the moved value matter: with braces, the JSON library could read the
    // initializer as a list and wrap the value in a one-element array.
    maybe_etagged_safe_t(T v, std::optional<std::string> e) : value(std::move(v)), etag(std::move(e)) {}
    maybe_etagged_safe_t(const maybe_etagged_safe_t&) = default;
    maybe_etagged_safe_t& operator=(const maybe_etagged_safe_t&) = default;
    // Declared noexcept, so an exception from T's default constructor or from its move would end
    // the program instead of reaching the caller.
    maybe_etagged_safe_t(maybe_etagged_safe_t&& other) noexcept
        : value(std::exchange(other.value, T{})), etag(std::move(other.etag)) {}
    maybe_etagged_safe_t& operator=(maybe_etagged_safe_t&& other) noexcept {
        // The old value passes through a temporary before it is assigned, so the payload survives
        // even when an object is moved onto itself.
        value = std::exchange(other.value, T{});
        etag = std::move(other.etag);
        return *this;
    }
};

// The order of the alternatives is relied on: the error is index 0 and the payload index 1, which
// the code below reads with std::get<1>.
template <typename T> using api_outcome_t = std::variant<api_error_t, maybe_etagged_t<T>>;

// The payload of an outcome, or its error thrown.
template <typename T> maybe_etagged_t<T> sync_handle_outcome(api_outcome_t<T> outcome) {
    // get_if yields null when the outcome holds a payload, so the throw is reached for errors
    // alone. The exception is a copy and does not depend on the local outcome.
    if (auto* error = std::get_if<api_error_t>(&outcome))
        throw *error;
    // The outcome was taken by value, so its payload can be moved out instead of copied.
    return std::move(std::get<1>(outcome));
}

// The site's REST API as typed asynchronous calls over a connection it does not own. Every call
// ends in exactly one callback, on the connection's I/O thread.
class api_adaptor_t {
public:
    using error_t = api_error_t;
    using json_t = nlohmann::json;
    using request_t = connection_interface_t::request_t;
    using request_body_t = connection_interface_t::request_body_t;
    using verb_t = boost::beast::http::verb;
    using query_t = std::map<std::string, std::string>;

    template <typename T> using outcome_t = api_outcome_t<T>;
    // An empty optional means that the request succeeded but brought no payload. It is a third
    // result next to a payload and an error, and callers must test for it before they read the
    // value.
    template <typename T> using api_update_response_t = std::optional<maybe_etagged_t<T>>;
    template <typename T> using update_outcome_t = std::variant<error_t, api_update_response_t<T>>;
    using json_outcome_t = outcome_t<json_t>;
    using binary_outcome_t = outcome_t<std::vector<char>>;
    using json_update_outcome_t = std::variant<error_t, std::optional<maybe_etagged_safe_t<json_t>>>;

    using json_callback_t = std::function<void(json_outcome_t)>;
    using json_update_callback_t = std::function<void(json_update_outcome_t)>;
    using binary_callback_t = std::function<void(binary_outcome_t)>;
    using simple_callback_t = std::function<void(std::optional<error_t>)>;
    template <typename T> using callback_t = std::function<void(outcome_t<T>)>;
    template <typename T> using update_callback_t = std::function<void(update_outcome_t<T>)>;

    // Paths given to the calls, such as "recordings", are relative to this prefix; the default
    // ends in a slash.
    explicit api_adaptor_t(std::string api_prefix = "/api/v2/");
    virtual ~api_adaptor_t();
    api_adaptor_t(const api_adaptor_t&) = delete;
    api_adaptor_t& operator=(const api_adaptor_t&) = delete;

    // Only the address is stored, so the connection has to outlive its use here. A second call
    // replaces the pointer.
    void set_connection(connection_interface_t& connection) { _connection = &connection; }
    void disconnect();

    request_t make_api_request(verb_t verb, const std::string& path, std::optional<request_body_t> body,
                               bool accept_deflate) const;
    request_t make_data_request(const std::string& path) const;

    void async_ping(callback_t<schemas::ping_t> callback);
    void async_get_json(const std::string& path, json_callback_t callback);
    void async_get_json_update(const std::string& path, std::optional<std::string> etag,
                               json_update_callback_t callback);
    void async_get_playlist(json_callback_t callback, const schemas::uuid_t& recording_id,
                            const std::string& stream_name, float start,
                            std::optional<std::string> av_format = std::nullopt);
    void async_get_playlist(json_callback_t callback, const schemas::uuid_t& recording_id,
                            const std::string& stream_name, const std::vector<schemas::uuid_t>& tag_ids);
    void async_post_json(const json_t& json, const std::string& path, simple_callback_t callback);
    void async_post(request_body_t body, const std::string& path, simple_callback_t callback);
    void async_update_json(const json_t& json, const std::string& path, simple_callback_t callback);
    void async_download_file(binary_callback_t callback, const std::string& path);

    // One JSON value from the bytes; text after it is not read. An object with a member "json"
    // stands for that member.
    static json_t parse_json(const std::vector<char>& bytes);

    // Paths of the playlist requests (below the API prefix).
    static std::string playlist_path(const schemas::uuid_t& recording_id, const std::string& stream_name,
                                     float start, const std::optional<std::string>& av_format);
    static std::string playlist_path(const schemas::uuid_t& recording_id, const std::string& stream_name,
                                     const std::vector<schemas::uuid_t>& tag_ids);

    // Two stages can fail, the request and the conversion of its JSON. Both report through the
    // same callback, and each branch calls it once.
    template <typename T> void async_get_schema(const std::string& path, callback_t<T> callback) {
        async_get_json(path, [callback = std::move(callback)](json_outcome_t outcome) {
            // The return ends the lambda here; going on would call std::get<1> on an outcome that
            // holds an error, which throws.
            if (auto* error = std::get_if<error_t>(&outcome))
                return callback(std::move(*error));
            auto& json = std::get<1>(outcome);
            // The cast picks the JSON part of the etagged payload, so that convert receives it by
            // reference and no converting constructor of the JSON library comes into play. The
            // ETag travels separately and is joined to the typed value again.
            callback(convert<T>(static_cast<const json_t&>(json), json.etag));
        });
    }

    // Works like async_get_schema, but with three results to pass on: an error, an empty response,
    // or a converted value with its ETag.
    template <typename T>
    void async_get_schema_update(const std::string& path, std::optional<std::string> etag,
                                 update_callback_t<T> callback) {
        async_get_json_update(path, std::move(etag),
                              [callback = std::move(callback)](json_update_outcome_t outcome) {
                                  if (auto* error = std::get_if<error_t>(&outcome))
                                      return callback(std::move(*error));
                                  auto& json = std::get<1>(outcome);
                                  // This test has to precede the access to json->value, since the
                                  // optional holds nothing to convert when there is no payload.
                                  // The caller gets an empty response, not an error.
                                  if (!json)
                                      return callback(api_update_response_t<T>{});
                                  // convert returns the plain outcome type, whose second
                                  // alternative is not optional. The result is therefore taken
                                  // apart and repacked as an update outcome, error and value
                                  // separately.
                                  auto converted = convert<T>(json->value, json->etag);
                                  if (auto* error = std::get_if<error_t>(&converted))
                                      return callback(std::move(*error));
                                  callback(api_update_response_t<T>(std::move(std::get<1>(converted))));
                              });
    }

    // Takes part in overload resolution only for types with an api_collection_t entry. Without an
    // id the collection itself is meant: path<schemas::recording_t>() hands "recordings" and no id
    // to compose_path.
    template <typename T>
    requires api_collection_t<T>::value static std::string path(std::optional<std::string> id = std::nullopt,
                                                                std::optional<query_t> query = std::nullopt) {
        return compose_path(api_collection_t<T>::path, id, query);
    }

    template <typename T>
    requires is_api_get_object_t<T>::value void async_get(const schemas::uuid_t& id, callback_t<T> callback,
                                                          std::optional<query_t> query = std::nullopt) {
        async_get_schema<T>(path<T>(static_cast<std::string>(id), std::move(query)), std::move(callback));
    }

    // The reply must be a JSON array whose items convert to T::preview_t, not to T. One item that
    // fails to convert turns the whole list into a content error, so no partial list is delivered.
    template <typename T>
    requires is_api_listable_object_t<T>::value void
    async_get_list(callback_t<std::vector<typename T::preview_t>> callback,
                   std::optional<query_t> query = std::nullopt) {
        async_get_schema<std::vector<typename T::preview_t>>(path<T>(std::nullopt, std::move(query)),
                                                             std::move(callback));
    }

    // The value is serialized before the request is started, so the caller may change or destroy
    // it once this returns.
    template <typename T>
    requires is_api_post_object_t<T>::value void async_post(const T& value, simple_callback_t callback) {
        async_post_json(json_t(value), path<T>(), std::move(callback));
    }

    // The id comes from the value itself and selects the object to change. A recording_update_t
    // uses the "recordings" collection, so its id has to be that of the recording.
    template <typename T>
    requires is_api_update_object_t<T>::value void async_update(const T& value, simple_callback_t callback) {
        async_update_json(json_t(value), path<T>(static_cast<std::string>(value.id)), std::move(callback));
    }

    // Blocks until the reply; an error is thrown after the adaptor disconnected. Never call it
    // on the thread that delivers the connection's completions.
    template <typename T>
    requires is_api_get_object_t<T>::value maybe_etagged_t<T> get(const schemas::uuid_t& id) {
        // Owned jointly by this frame and the callback. If the frame is left by an exception while
        // the callback still exists, the callback keeps the waiter alive.
        auto waiter = std::make_shared<wait_for_callback_t<outcome_t<T>>>();
        try {
            async_get<T>(id, [waiter](outcome_t<T> outcome) { (*waiter)(std::move(outcome)); });
            // The error of a failed outcome is thrown inside the try block, so it takes the same
            // way out as a failure to start the request.
            return sync_handle_outcome<T>(waiter->wait());
        } catch (...) {
            // Reached for any exception, including a reply that arrived but did not convert to T.
            // The bare throw afterwards passes on the original exception with its type intact.
            disconnect();
            throw;
        }
    }

    const std::string api_prefix;

protected:
    connection_interface_t& connection() const;

private:
    // Changes exceptions of the conversion, such as a member of the wrong type, into a content
    // error that carries the exception's text. The user's callback is called outside this try
    // block, so an exception of its own is not mistaken for an undecodable reply.
    template <typename T>
    static outcome_t<T> convert(const json_t& json, const std::optional<std::string>& etag) {
        try {
            return maybe_etagged_t<T>(json.get<T>(), etag);
        } catch (const std::exception& e) {
            return error_t(error_t::kind_t::content, request_errc::undecodable, e.what());
        }
    }

    static std::string compose_path(const std::string& collection, const std::optional<std::string>& id,
                                    const std::optional<query_t>& query);

    connection_interface_t* _connection = nullptr;
};

} // namespace korvane
