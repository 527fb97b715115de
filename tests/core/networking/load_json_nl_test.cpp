/*
 * Writes small JSON documents to a scratch folder, or holds them in memory, and checks what the
 * two forms of load_json_nl return or throw. The form that takes a path can unwrap a top-level
 * "json" member and names the path in its errors. The form that takes bytes has no path to name
 * and lets the parser's exception through.
 */
#include "networking/load_json_nl.hpp"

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
    // Unwrapping looks at the top level only: the third case drops "b" along with the envelope,
    // while the array in the fifth comes back whole although its element has a "json" key.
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
    // A file must hold exactly one document, so the second object in trailing.json is an error
    // here, whereas the form that takes bytes would stop after the first.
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
        // nlohmann's parse_error does not derive from std::runtime_error, so a parser exception
        // that was not rewrapped with the path would escape this catch and fail the test.
        try {
            korvane::load_json_nl(c.path, true);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        ASSERT_TRUE(message) << c.path;
        // rfind with position 0 tests for a prefix, which leaves the rest of the parser's wording
        // open.
        EXPECT_EQ(message->rfind(c.prefix, 0), 0u) << *message;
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
