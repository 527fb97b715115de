// Decoding any text either throws the decoder's error or returns bytes; the input bytes, encoded,
// decode back to themselves in both alphabets, with and without padding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/archive/iterators/dataflow_exception.hpp>

#include "serialization/base64.hpp"

namespace {

// Separate from the decoder under test, so the round trip does not rest on the library's own
// encoder.
std::string encode(const std::string& bytes, const char* alphabet, bool pad) {
    std::string text;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts stop bytes from 0x80 up from sign-extending over their neighbours.
        // "Man" gives 0x4D616E, split into 19, 22, 5, 46: "TWFu".
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, two give three: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=" with padding.
    if (rest > 0) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (rest == 2)
            v |= uint8_t(bytes[i + 1]) << 8;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        if (rest == 2)
            text += alphabet[(v >> 6) & 63];
        if (pad)
            text.append(3 - rest, '=');
    }
    return text;
}

const char standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char url_safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using base64encdec::alphabet_t;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const auto alphabet : {alphabet_t::standard, alphabet_t::url_safe}) {
        try {
            const std::string bytes = base64encdec::decode(input, alphabet);
            if (bytes.size() > input.size())
                __builtin_trap();
        } catch (const boost::archive::iterators::dataflow_exception&) {
        }
    }
    // No catch here: valid text that the decoder rejects ends the run, as a mismatch does.
    for (const bool pad : {true, false}) {
        if (base64encdec::decode(encode(input, standard, pad)) != input ||
            base64encdec::decode(encode(input, url_safe, pad), alphabet_t::url_safe) != input)
            __builtin_trap();
    }
    return 0;
}
