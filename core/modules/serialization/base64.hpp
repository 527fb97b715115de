#pragma once

// Base64 decoding (RFC 4648). White space is ignored; trailing "=" padding is optional, and at most
// the one or two characters that complete the last group. Invalid input throws
// boost::archive::iterators::dataflow_exception.

#include <cstdint>
#include <string>
#include <vector>

namespace base64encdec {

enum class alphabet_t {
    standard, // "+" and "/"
    url_safe, // "-" and "_", as in the payload of sign-in tokens
};

std::string decode(std::string text, alphabet_t alphabet = alphabet_t::standard);

// Decodes the text and replaces the contents of `bytes` with the result.
void decode_vector(const std::string& text, std::vector<uint8_t>& bytes,
                   alphabet_t alphabet = alphabet_t::standard);

} // namespace base64encdec
