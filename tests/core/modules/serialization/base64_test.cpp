#include "serialization/base64.hpp"

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <gtest/gtest.h>

using base64encdec::alphabet_t;
using base64encdec::decode;

TEST(Base64, DecodesStandardText) {
    struct case_t {
        std::string text;
        std::string bytes;
    };
    const std::vector<case_t> cases = {
        {"", ""},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"YQ=", "a"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"Pz8/Pj4+", "?\?\?>>>"},
        {"YW Jj\nZA\r\n==\t", "abcd"},
        {"  \n", ""},
        {"AAEC/w==", std::string("\0\1\2\xff", 4)},
        // A parameter set of an H.264 stream description.
        {"Z0IAKeKQFAe2AtwEBAaQeJEV",
         std::string("\x67\x42\x00\x29\xe2\x90\x14\x07\xb6\x02\xdc\x04\x04\x06\x90\x78\x91\x15", 18)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
        std::vector<uint8_t> bytes{9, 9, 9, 9, 9, 9, 9, 9};
        base64encdec::decode_vector(c.text, bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
    }
}

TEST(Base64, RejectsInvalidText) {
    const std::vector<std::string> cases = {
        "YQ*=",      // outside the alphabet
        "Y=Q=",      // "=" inside the text
        "YWJj=ZA==", // "=" between groups
        "====",      // padding only
        "YQ===",     // three pads
        "YWJj==",    // pads after a complete group
        "YWI==",     // more pads than the group needs
        "Y",         // a lone character cannot hold a byte
        "YWJjZ",     //   nor can one after a full group
        "YW-j",      // URL-safe letters in standard text
        "YW_j",
    };
    for (const auto& text : cases)
        EXPECT_THROW(decode(text), boost::archive::iterators::dataflow_exception) << text;
}

TEST(Base64, UrlSafeAlphabet) {
    EXPECT_EQ(decode("-_-_", alphabet_t::url_safe), "\xfb\xff\xbf");
    EXPECT_EQ(decode("eyJzdWIiOiIxIn0", alphabet_t::url_safe), R"({"sub":"1"})");
    EXPECT_EQ(decode("eyJzdWIiOiIxIn0=", alphabet_t::url_safe), R"({"sub":"1"})");
    EXPECT_EQ(decode("+/+/"), "\xfb\xff\xbf");
    EXPECT_THROW(decode("+/+/", alphabet_t::url_safe), boost::archive::iterators::dataflow_exception);
}
