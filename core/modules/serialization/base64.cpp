/*
 * Turns Base64 text into bytes by first reducing it to unpadded characters of the standard
 * alphabet, then filling up the last group and running Boost's iterator decoder over it. The local
 * checks and the decoder report bad input with the same exception type. The vector variant goes
 * through the string one, so a failed decode leaves its output untouched.
 */
#include "serialization/base64.hpp"

#include <algorithm>
#include <cctype>

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/iterators/transform_width.hpp>

namespace base64encdec {

namespace {

[[noreturn]] void invalid() {
    throw boost::archive::iterators::dataflow_exception(
        boost::archive::iterators::dataflow_exception::invalid_base64_character);
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string decode(std::string text, alphabet_t alphabet) {
    text.erase(std::remove_if(text.begin(), text.end(), is_space), text.end());

    std::size_t pads = 0;
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
        ++pads;
    }
    // Padding may be left out, but what is given must only complete the last group.
    const std::size_t missing = (4 - text.size() % 4) % 4;
    // A single leftover character carries 6 bits, too few for a byte.
    if (missing == 3 || pads > missing)
        invalid();

    for (char& c : text) {
        if (alphabet == alphabet_t::url_safe) {
            // Checked before the mapping, since the decoder would accept these two.
            if (c == '+' || c == '/')
                invalid();
            if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
        }
        // The decoder below would read "=" as a zero group; it is only valid as trailing padding.
        if (c == '=')
            invalid();
    }
    text.append(missing, 'A');

    using decoder_t = boost::archive::iterators::transform_width<
        boost::archive::iterators::binary_from_base64<std::string::const_iterator>, 8, 6>;
    std::string bytes(decoder_t(text.cbegin()), decoder_t(text.cend()));
    // Each filler character adds one surplus byte: "TQ" is decoded as "TQAA" to three bytes, and
    // dropping two leaves "M".
    bytes.resize(bytes.size() - missing);
    return bytes;
}

void decode_vector(const std::string& text, std::vector<uint8_t>& bytes, alphabet_t alphabet) {
    const std::string decoded = decode(text, alphabet);
    bytes.assign(decoded.begin(), decoded.end());
}

} // namespace base64encdec
