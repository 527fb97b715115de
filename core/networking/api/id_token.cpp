/*
 * Builds the form body of a refresh-token grant and reads the reply to it. parse_reply takes the
 * id token from the reply, lets decode_payload open its middle part, and derives the expiry from
 * the "exp" found there. It returns a complete renewal or throws, so a caller never sees a
 * half-filled one. Replies pass through masked before they are traced.
 */
#include "networking/api/id_token.hpp"

#include "serialization/base64.hpp"
#include "utils/trace.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace korvane::id_token {

namespace {

// Matches by substring, so "id_token" and "refresh_token" are both caught by "token", and a key
// like "error_code" is masked as well. "token_type" is exempt and has to be tested first, because
// it contains "token" too.
bool is_credential_key(const std::string& key) {
    if (key == "token_type")
        return false;
    for (const char* word : {"token", "secret", "password", "assertion", "code"})
        if (key.find(word) != std::string::npos)
            return true;
    return false;
}

// Writes one line. With the replace handler, invalid UTF-8 becomes a replacement character; the
// default handler would throw, and a trace line could then abort the renewal.
std::string printable(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Seconds since the epoch that fit a time point of microseconds with room to spare.
constexpr double max_exp = 253402300799.0; // 9999-12-31T23:59:59Z, exact in a double

} // namespace

std::string form_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The bytes must be unsigned: a negative char would give a negative index into hex below. Byte
    // 0xE9 splits into 14 and 9 and becomes "%E9".
    for (unsigned char c : value) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '*';
        if (keep)
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string grant_body(const std::string& refresh_token, const std::vector<std::string>& scopes,
                       const std::string& client_id, bool masked) {
    // Joined with blanks first and encoded afterwards, so scopes "a" and "b" give "a b" and then
    // "a+b". A plus sign within a scope becomes "%2B" and stays distinct from the separator.
    std::string scope;
    for (const auto& s : scopes) {
        if (!scope.empty())
            scope += ' ';
        scope += s;
    }
    return "grant_type=refresh_token&refresh_token=" + (masked ? "***" : form_encode(refresh_token)) +
           "&scope=" + form_encode(scope) + "&client_id=" + form_encode(client_id);
}

nlohmann::json decode_payload(const std::string& id_token) {
    auto first = id_token.find('.');
    if (first == std::string::npos)
        throw std::runtime_error("id token has no payload");
    auto second = id_token.find('.', first + 1);
    // For "ab.cd.ef" the dots are at 2 and 5, so two characters from index 3 give "cd". Without a
    // second dot the payload runs to the end.
    auto payload =
        id_token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string text;
    try {
        text = base64encdec::decode(payload, base64encdec::alphabet_t::url_safe);
    } catch (const std::exception&) {
        throw std::runtime_error("id token payload is not base64url");
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("id token payload is not JSON");
    }
}

// Recurses through arrays and objects, so nested credentials are found too. A credential key hides
// its whole value, even an object; scalars under other keys are copied unchanged.
nlohmann::json masked(const nlohmann::json& reply) {
    if (reply.is_array()) {
        auto out = nlohmann::json::array();
        for (const auto& item : reply)
            out.push_back(masked(item));
        return out;
    }
    if (!reply.is_object())
        return reply;
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : reply.items())
        out[key] = is_credential_key(key) ? nlohmann::json("***") : masked(value);
    return out;
}

renewal_t parse_reply(const std::string& body) {
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own text quotes the body, which holds tokens.
        throw std::runtime_error("token reply is not JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {
        // A number too large for any JSON number type.
        throw std::runtime_error("token reply is not JSON (at byte 0)");
    }
    // The object test comes first, because indexing a JSON array or number with a text key throws
    // the library's own exception.
    if (!reply.is_object() || !reply.contains("id_token") || !reply["id_token"].is_string())
        throw std::runtime_error("token reply has no text \"id_token\"");
    TRACE2_FREE(boost::format("refresh response: %s") % printable(masked(reply)));

    renewal_t renewal;
    renewal.id_token = reply["id_token"].get<std::string>();
    auto payload = decode_payload(renewal.id_token);
    TRACE2_FREE(boost::format("decoded token: %s") % printable(payload));

    if (reply.contains("refresh_token")) {
        if (!reply["refresh_token"].is_string())
            throw std::runtime_error("token reply's \"refresh_token\" is not a text");
        renewal.refresh_token = reply["refresh_token"].get<std::string>();
    }
    if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number())
        throw std::runtime_error("id token payload has no numeric \"exp\"");
    const auto& exp = payload["exp"];
    // The unsigned test must precede the integer test, which is true for unsigned numbers as well;
    // a value above the signed range would otherwise be misread. Fractions are cut toward zero, so
    // 1700000000.9 becomes 1700000000.
    double seconds = exp.is_number_unsigned()  ? static_cast<double>(exp.get<std::uint64_t>())
                     : exp.is_number_integer() ? static_cast<double>(exp.get<std::int64_t>())
                                               : std::trunc(exp.get<double>());
    // Written as a negation so that NaN is refused too. It has to precede the cast: at the limit
    // the product is about 2.5e17 microseconds, well inside 64 signed bits, while an unchecked
    // value could overflow.
    if (!(std::fabs(seconds) <= max_exp))
        throw std::runtime_error("id token's \"exp\" is out of range");
    renewal.expiry = time_point_t(std::chrono::microseconds(static_cast<std::int64_t>(seconds) * 1000000));
    return renewal;
}

} // namespace korvane::id_token
