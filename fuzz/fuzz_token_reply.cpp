// A token reply either yields a renewal or fails with std::runtime_error whose text is one of
// the fixed phrases (so no byte of the reply shows in it). Inputs starting with "~" stand for the id token
// itself, wrapped into a reply, so the payload's base64url and "exp" paths are reached quickly.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "networking/api/id_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string body = input;
    if (!input.empty() && input[0] == '~')
        body = nlohmann::json{{"id_token", input.substr(1)}, {"refresh_token", "r"}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    try {
        auto renewal = korvane::id_token::parse_reply(body);
        (void)korvane::id_token::masked(nlohmann::json::parse(body)).dump();
        if (renewal.id_token.empty() && body.find("\"id_token\"") == std::string::npos)
            __builtin_trap();
    } catch (const std::runtime_error& e) {
        static const std::regex fixed(
            R"(token reply is not JSON \(at byte [0-9]+\)|token reply has no text "id_token"|)"
            R"(id token has no payload|id token payload is not base64url|)"
            R"(id token payload is not JSON|token reply's "refresh_token" is not a text|)"
            R"(id token payload has no numeric "exp"|id token's "exp" is out of range)");
        if (!std::regex_match(std::string(e.what()), fixed))
            __builtin_trap();
    }
    return 0;
}
