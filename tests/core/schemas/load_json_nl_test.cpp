#include "schemas/load_json_nl.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(LoadJsonNl, ReadsOneDocumentAndUnwrapsOnlyWhenAsked) {
    korvane::test::scratch_dir_t dir;
    struct case_t {
        std::string content;
        bool unwrap;
        nlohmann::json expected;
    };
    std::vector<case_t> cases{
        {R"({"a": 1})", false, {{"a", 1}}},
        {R"({"json": {"a": 1}, "b": 2})", false, {{"json", {{"a", 1}}}, {"b", 2}}},
        {R"({"json": {"a": 1}, "b": 2})", true, {{"a", 1}}},
        {R"({"json": [1, 2]})", true, {1, 2}},
        {R"([{"json": 1}])", true, nlohmann::json::parse(R"([{"json": 1}])")},
        {"  \"text\"\n", true, "text"},
    };
    for (const auto& c : cases) {
        auto file = dir.write("doc.json", c.content);
        EXPECT_EQ(korvane::load_json_nl(file, c.unwrap), c.expected) << c.content;
    }
}

TEST(LoadJsonNl, NamesThePathInItsErrors) {
    korvane::test::scratch_dir_t dir;
    dir.write("sub/keep", "");
    auto bad = dir.write("bad.json", R"({"a": )");
    auto trailing = dir.write("trailing.json", R"({"a": 1} {"b": 2})");
    auto empty = dir.write("empty.json", "");
    struct case_t {
        std::filesystem::path path;
        std::string prefix;
    };
    std::vector<case_t> cases{
        {dir / "absent.json", "no such file  '" + (dir / "absent.json").string() + "'"},
        {dir / "sub", "no such file  '" + (dir / "sub").string() + "'"},
        {bad, "error loading '" + bad.string() + "': [json.exception.parse_error"},
        {trailing, "error loading '" + trailing.string() + "': [json.exception.parse_error"},
        {empty, "error loading '" + empty.string() + "': [json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> message;
        try {
            korvane::load_json_nl(c.path, true);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        ASSERT_TRUE(message) << c.path;
        EXPECT_EQ(message->rfind(c.prefix, 0), 0u) << *message;
    }
}

// However long the token a parse stops in, its error quotes its ends only.
TEST(LoadJsonNl, ErrorsQuoteAnExcerptOfTheInput) {
    korvane::test::scratch_dir_t dir;
    struct case_t {
        std::string name;
        std::string content;
        std::vector<std::string> quoted;
    };
    const std::string long_text(2u << 20, 'x'); // the error's length does not depend on it
    const std::vector<case_t> cases{
        {"a cut value", R"({"a": ")" + long_text, {"last read: '\"xxx", "xxx...xxx", "xxx'"}},
        {"a control character", "{\"k\": \"" + std::string(1u << 20, 'y') + "\n\"}", {"<U+000A>'", "\"yyy"}},
        {"a number too large",
         "[1" + std::string(1u << 20, '0') + "]",
         {"number overflow parsing '1000", "000...000", "000'"}},
        // a short error stays whole
        {"a short value",
         R"({"a": 1,)",
         {"[json.exception.parse_error.101] parse error at line 1, column ", "unexpected end of input"}},
    };
    for (const auto& c : cases) {
        const auto file = dir.write("doc.json", c.content);
        std::string message;
        try {
            korvane::load_json_nl(file, false);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind("error loading '" + file.string() + "': [json.exception.", 0), 0u) << c.name;
        EXPECT_LT(message.size(), 600u) << c.name;
        for (const auto& part : c.quoted)
            EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;

        // the same from memory, as the library's own error with its position kept
        try {
            korvane::load_json_nl(c.content.data(), c.content.size());
            ADD_FAILURE() << c.name;
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_LT(std::string(e.what()).size(), 500u) << c.name;
            EXPECT_NE(message.find(e.what()), std::string::npos) << e.what();
            EXPECT_GT(e.byte, 0u);
        } catch (const nlohmann::json::out_of_range& e) {
            EXPECT_LT(std::string(e.what()).size(), 500u) << c.name;
            EXPECT_NE(message.find(e.what()), std::string::npos) << e.what();
        }
    }
}

TEST(LoadJsonNl, BytesGiveTheirFirstValue) {
    std::string bytes = R"({"frames": [1, 2]} trailing, never read)";
    EXPECT_EQ(korvane::load_json_nl(bytes.data(), bytes.size()),
              nlohmann::json::parse(R"({"frames": [1, 2]})"));
    std::string cut = R"({"frames": [1,)";
    EXPECT_THROW(korvane::load_json_nl(cut.data(), cut.size()), nlohmann::json::parse_error);
    EXPECT_THROW(korvane::load_json_nl(nullptr, 0), nlohmann::json::parse_error);
}

} // namespace
