#pragma once

// Sign-in token pieces that need no network: the refresh-token grant as a form, the token
// reply and the expiry that an id token's payload carries. Nothing here ever puts a token's
// value into an error text or a trace line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvane::id_token {

using time_point_t = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// What a successful token reply hands over. A reply without "refresh_token" leaves the old one
// in force, so the field may be empty.
struct renewal_t {
    std::string id_token;
    std::optional<std::string> refresh_token;
    time_point_t expiry;
};

// application/x-www-form-urlencoded value: unreserved characters and "*" stay, a blank becomes
// "+", every other byte "%XX".
std::string form_encode(std::string_view value);

// "grant_type=refresh_token&refresh_token=...&scope=...&client_id=..." with each value form
// encoded and the scopes joined by blanks. With `masked` the refresh token is shown as "***".
std::string grant_body(const std::string& refresh_token, const std::vector<std::string>& scopes,
                       const std::string& client_id, bool masked = false);

// The JSON payload (second part) of a token; throws std::runtime_error when the token has no
// payload, or it is no base64url or no JSON.
nlohmann::json decode_payload(const std::string& id_token);

// A copy of the reply in which the values of credentials are "***".
nlohmann::json masked(const nlohmann::json& reply);

// Reads a token reply body; throws std::runtime_error naming what is wrong. Parse errors never
// quote the body.
renewal_t parse_reply(const std::string& body);

} // namespace korvane::id_token
