/*
 * Checks the UUID text type: which spellings it accepts, how it stores and orders them, and how it
 * converts to and from JSON. Input can enter through try_parse, which returns nothing for bad
 * text, or through the constructor, which throws; the first test holds both to the same table.
 * Accepted text is stored in lower case, and the comparison, stream and JSON tests rely on that.
 */
#include "schemas/uuid.hpp"

#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using korvane::schemas::uuid_t;

TEST(Uuid, ValidationAndLowerCasing) {
    struct case_t {
        std::string text;
        std::optional<std::string> stored; // nothing when rejected
    };
    // Only the hyphenated form of 36 characters passes. The last case needs the explicit length
    // 37: without it the string would end at the zero character and become the valid text of the
    // first case.
    const std::vector<case_t> cases = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {" 0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950e ", std::nullopt},
        {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
        {"", std::nullopt},
        {std::string("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = uuid_t::try_parse(c.text);
        // Stops the test on a mismatch, because the branch below dereferences the parsed value.
        ASSERT_EQ(parsed.has_value(), c.stored.has_value()) << c.text;
        if (c.stored) {
            EXPECT_EQ(std::string(*parsed), *c.stored);
            EXPECT_STREQ(uuid_t(c.text).c_str(), c.stored->c_str());
        } else {
            try {
                uuid_t{c.text};
                ADD_FAILURE() << c.text;
            } catch (const std::runtime_error& e) {
                // Both sides are compared as C strings, so for the input with a zero character the
                // comparison ends just before it.
                EXPECT_STREQ(e.what(), ("invalid uuid: " + c.text).c_str());
            }
        }
    }
}

TEST(Uuid, DefaultIsNilAndComparisonIsByText) {
    EXPECT_EQ(std::string(uuid_t()), "00000000-0000-0000-0000-000000000000");
    // The upper-case text is lowered on construction, so it equals the other one. The digit 9
    // sorts before the letter a, which makes the third id the smallest.
    const uuid_t upper("AAAAAAAA-0000-0000-0000-000000000001"), lower("aaaaaaaa-0000-0000-0000-000000000001");
    const uuid_t smaller("9aaaaaaa-0000-0000-0000-000000000001");
    EXPECT_EQ(upper, lower);
    EXPECT_LT(smaller, lower);
    std::map<uuid_t, int> by_id{{lower, 1}, {smaller, 2}};
    // The smallest key comes first in the map although it was listed second, so the map orders ids
    // by the same comparison.
    EXPECT_EQ(by_id.begin()->second, 2);
    std::ostringstream out;
    out << upper;
    EXPECT_EQ(out.str(), "aaaaaaaa-0000-0000-0000-000000000001");
}

TEST(Uuid, Json) {
    const uuid_t id("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(nlohmann::json(id), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(nlohmann::json("0F8FAD5B-D9CB-469F-A165-70867728950E").get<uuid_t>(), id);
    // A value that is not a string fails with the JSON library's type_error, while a string with
    // bad content fails below with the runtime_error of the UUID itself. The two are unrelated
    // exception classes, so callers that catch only one miss the other.
    EXPECT_THROW(nlohmann::json(12).get<uuid_t>(), nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json(nullptr).get<uuid_t>(), nlohmann::json::type_error);
    try {
        nlohmann::json("nope").get<uuid_t>();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid uuid: nope");
    }
}
