#include "networking/api/api_adaptor.hpp"

#include "schemas/load_json_nl.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "utils/url.hpp"

#include <boost/format.hpp>

#include <cstdint>

namespace korvane {

namespace {

using verb = boost::beast::http::verb;

// Tag-form characters of the playlist query stay readable.
const std::string query_keep = "():,";

std::string element_count(const nlohmann::json& json, const char* key) {
    if (!json.is_object())
        return "0";
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return "0";
    return std::to_string(it->is_array() || it->is_object() ? it->size() : 1);
}

} // namespace

api_adaptor_t::api_adaptor_t(std::string prefix) : api_prefix(std::move(prefix)) {
    TRACE2(boost::format("connection: no prefix: %s") % api_prefix);
}

api_adaptor_t::~api_adaptor_t() {
    try {
        TRACE2("destruct");
    } catch (...) {
    }
}

connection_interface_t& api_adaptor_t::connection() const {
    if (!_connection)
        throw std::logic_error("api adaptor used before set_connection");
    return *_connection;
}

void api_adaptor_t::disconnect() {
    connection().disconnect();
}

api_adaptor_t::request_t api_adaptor_t::make_api_request(verb_t verb, const std::string& path,
                                                         std::optional<request_body_t> body,
                                                         bool accept_deflate) const {
    request_t request;
    request.method = verb;
    request.path = api_prefix + path;
    request.body = std::move(body);
    request.accept_deflate = accept_deflate;
    return request;
}

api_adaptor_t::request_t api_adaptor_t::make_data_request(const std::string& path) const {
    request_t request;
    request.method = verb::get;
    request.path = path;
    return request;
}

api_adaptor_t::json_t api_adaptor_t::parse_json(const std::vector<char>& bytes) {
    json_t json = load_json_nl(bytes.data(), bytes.size());
    if (json.is_object()) {
        if (auto it = json.find("json"); it != json.end())
            return *it;
    }
    return json;
}

std::string api_adaptor_t::compose_path(const std::string& collection, const std::optional<std::string>& id,
                                        const std::optional<query_t>& query) {
    std::string path = collection;
    if (id)
        path += "/" + *id;
    if (query && !query->empty()) {
        path += "?";
        for (const auto& [key, value] : *query)
            path += percent_encode(key, query_keep) + "=" + percent_encode(value, query_keep) + "&";
        path.pop_back();
    }
    return path;
}

std::string api_adaptor_t::playlist_path(const schemas::uuid_t& recording_id, const std::string& stream_name,
                                         float start, const std::optional<std::string>& av_format) {
    auto path = (boost::format("playlists/%s?stream=%s&from=%d") %
                 percent_encode(static_cast<std::string>(recording_id)) %
                 percent_encode(stream_name, query_keep) % static_cast<std::int64_t>(start))
                    .str();
    if (av_format)
        path += "&av_format=" + percent_encode(*av_format, query_keep);
    return path;
}

std::string api_adaptor_t::playlist_path(const schemas::uuid_t& recording_id, const std::string& stream_name,
                                         const std::vector<schemas::uuid_t>& tag_ids) {
    std::string tags;
    for (const auto& id : tag_ids) {
        if (!tags.empty())
            tags += ",";
        tags += "tag_id:" + static_cast<std::string>(id);
    }
    return (boost::format("playlists/%s?stream=%s&q=(%s)") %
            percent_encode(static_cast<std::string>(recording_id)) % percent_encode(stream_name, query_keep) %
            percent_encode(tags, query_keep))
        .str();
}

void api_adaptor_t::async_ping(callback_t<schemas::ping_t> callback) {
    async_get_schema<schemas::ping_t>("ping", std::move(callback));
}

void api_adaptor_t::async_get_json(const std::string& path, json_callback_t callback) {
    TRACE2(boost::format("get: %s") % path);
    connection().async_request_vector(
        make_api_request(verb::get, path, std::nullopt, true),
        [this, path,
         callback = std::move(callback)](connection_interface_t::result_t<std::vector<char>> result) {
            if (auto* error = std::get_if<error_t>(&result)) {
                TRACE2(boost::format("get: %s error: %s") % path % error->what());
                return callback(std::move(*error));
            }
            auto& reply = std::get<1>(result);
            std::optional<json_t> json;
            try {
                json = parse_json(reply);
                TRACE2(boost::format("get: %s success") % path);
            } catch (const std::exception& e) {
                TRACE2(boost::format("get: %s parse error: %s") % path % e.what());
                return callback(error_t(error_t::kind_t::content, request_errc::undecodable, e.what()));
            }
            callback(maybe_etagged_t<json_t>(std::move(*json), reply.etag));
        });
}

void api_adaptor_t::async_get_json_update(const std::string& path, std::optional<std::string> etag,
                                          json_update_callback_t callback) {
    TRACE2(boost::format("get: %s etag: %s ") % path % (etag ? *etag : std::string("-")));
    connection().async_request_vector_update(
        make_api_request(verb::get, path, std::nullopt, true), std::move(etag),
        [this, path,
         callback = std::move(callback)](connection_interface_t::update_result_t<std::vector<char>> result) {
            if (auto* error = std::get_if<error_t>(&result)) {
                TRACE2(boost::format("get: %s error: %s") % path % error->what());
                return callback(std::move(*error));
            }
            auto& reply = std::get<1>(result);
            const bool is_recording = path.rfind("recordings/", 0) == 0;
            if (!reply) {
                if (is_recording)
                    TRACE2(boost::format("raw HTTP response body for GET %s: status 304, 0 bytes") % path);
                return callback(std::optional<maybe_etagged_safe_t<json_t>>());
            }
            // The body is the service's: its size only, never its text.
            if (is_recording)
                TRACE2(boost::format("raw HTTP response body for GET %s: status 2xx, %s bytes") % path %
                       reply->size());
            std::optional<json_t> json;
            try {
                json = parse_json(*reply);
            } catch (const std::exception& e) {
                TRACE2(boost::format("get: %s parse error: %s") % path % e.what());
                return callback(error_t(error_t::kind_t::content, request_errc::undecodable, e.what()));
            }
            if (is_recording) {
                std::string id = "<missing>";
                if (json->is_object() && json->contains("id"))
                    id = (*json)["id"].is_string() ? (*json)["id"].get<std::string>() : (*json)["id"].dump();
                TRACE2(boost::format("parsed JSON payload for GET %s: id=%s streams=%s views=%s") % path %
                       printable(excerpt(id, 200)) % element_count(*json, "streams") %
                       element_count(*json, "views"));
            }
            TRACE2(boost::format("get: %s success") % path);
            callback(std::optional<maybe_etagged_safe_t<json_t>>(
                maybe_etagged_safe_t<json_t>(std::move(*json), reply->etag)));
        });
}

void api_adaptor_t::async_get_playlist(json_callback_t callback, const schemas::uuid_t& recording_id,
                                       const std::string& stream_name, float start,
                                       std::optional<std::string> av_format) {
    async_get_json(playlist_path(recording_id, stream_name, start, av_format), std::move(callback));
}

void api_adaptor_t::async_get_playlist(json_callback_t callback, const schemas::uuid_t& recording_id,
                                       const std::string& stream_name,
                                       const std::vector<schemas::uuid_t>& tag_ids) {
    async_get_json(playlist_path(recording_id, stream_name, tag_ids), std::move(callback));
}

void api_adaptor_t::async_post_json(const json_t& json, const std::string& path, simple_callback_t callback) {
    std::string body = json.dump();
    TRACE2(boost::format("post to: %s data: %s") % path % body);
    async_post(request_body_t{"application/json", std::move(body)}, path, std::move(callback));
}

void api_adaptor_t::async_post(request_body_t body, const std::string& path, simple_callback_t callback) {
    connection().async_request_string(
        make_api_request(verb::post, path, std::move(body), false),
        [this, callback = std::move(callback)](connection_interface_t::result_t<std::string> result) {
            if (auto* error = std::get_if<error_t>(&result))
                return callback(std::move(*error));
            TRACE2(boost::format("post response: %s") % static_cast<const std::string&>(std::get<1>(result)));
            callback(std::nullopt);
        });
}

void api_adaptor_t::async_update_json(const json_t& json, const std::string& path,
                                      simple_callback_t callback) {
    std::string body = json.dump();
    TRACE2(boost::format("update: %s data: %s") % path % body);
    connection().async_request_string(
        make_api_request(verb::put, path, request_body_t{"application/json", std::move(body)}, false),
        [callback = std::move(callback)](connection_interface_t::result_t<std::string> result) {
            if (auto* error = std::get_if<error_t>(&result))
                return callback(std::move(*error));
            callback(std::nullopt);
        });
}

void api_adaptor_t::async_download_file(binary_callback_t callback, const std::string& path) {
    TRACE2(boost::format("download: %s") % path);
    connection().async_request_vector(make_data_request(path), std::move(callback));
}

} // namespace korvane
