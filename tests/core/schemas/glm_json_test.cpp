/*
 * Checks the JSON forms accepted for glm vectors and matrices and the single flat form they are
 * written in. The table test reads a document as a given type and writes it straight back, so
 * nested input comes out flat and bad input comes out as its message. The other tests look at
 * single matrix cells, float precision and what a failed read leaves behind.
 */
#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using korvane::test::thrown;
using nlohmann::json;

// Returns a function without T in its type, so vectors and matrices can share one table.
template <typename T> std::function<std::string(const json&)> as() {
    return [](const json& j) { return json(j.get<T>()).dump(); };
}

struct form_case {
    const char* document;
    std::function<std::string(const json&)> read;
    // The value written back, or the exact message.
    std::string expected;
};

TEST(GlmJson, FlatAndNestedForms) {
    const std::string not_number = "[json.exception.type_error.302] type must be number, but is ";
    // A vector may be wrapped in one outer array, but a column such as [[1], [2], [3]] is refused.
    // Flat matrices are listed column by column and nested ones row by row, so the rows 123, 456,
    // 789 are written as 1, 4, 7, 2, 5, 8, 3, 6, 9. An object with three members passes the length
    // check for a row and fails later, on access by index.
    const std::vector<form_case> cases = {
        {"[1.5, 2, 3]", as<glm::vec3>(), "[1.5,2.0,3.0]"},
        {"[[1.5, 2, 3]]", as<glm::vec3>(), "[1.5,2.0,3.0]"},
        {R"([1.5, 2, "3"])", as<glm::vec3>(), not_number + "string"},
        {"[[1], [2], [3]]", as<glm::vec3>(), "vec3 as nested array must be row vector"},
        {"[]", as<glm::vec3>(), "vec3 as flat array must have 3 elements"},
        {"{}", as<glm::vec3>(), "vec3 must be serialized as array"},
        {"[1, [2, 3], 4]", as<glm::vec3>(), not_number + "array"},
        {"[0.5, 0.25]", as<glm::vec2>(), "[0.5,0.25]"},
        {"[0.5, 0.25, 1]", as<glm::vec2>(), "vec2 as flat array must have 2 elements"},
        {"[]", as<glm::vec2>(), "vec2 as flat array must have 2 elements"},
        {"null", as<glm::vec2>(), "vec2 must be serialized as array"},
        {"[[0.5]]", as<glm::vec2>(), "vec2 as nested array must be row vector"},
        {"[[1, 2, 3, 4]]", as<glm::vec4>(), "[1.0,2.0,3.0,4.0]"},
        {"[[1, 2, 3, 4], [5, 6, 7, 8]]", as<glm::vec4>(), "vec4 as nested array must be row vector"},
        {"[1, 2, 3]", as<glm::vec4>(), "vec4 as flat array must have 4 elements"},
        {"5", as<glm::vec4>(), "vec4 must be serialized as array"},
        {"[[1, 2, 3], [4, 5, 6], [7, 8, 9]]", as<glm::mat3>(), "[1.0,4.0,7.0,2.0,5.0,8.0,3.0,6.0,9.0]"},
        {"[1, 4, 7, 2, 5, 8, 3, 6, 9]", as<glm::mat3>(), "[1.0,4.0,7.0,2.0,5.0,8.0,3.0,6.0,9.0]"},
        {"[[1, 2, 3], [4, 5, 6]]", as<glm::mat3>(), "nested mat3 must have 3 rows"},
        {"[[1, 2, 3], [4, 5], [7, 8, 9]]", as<glm::mat3>(), "row nested mat3 must have 3 elements"},
        {"[[1, 2, 3], 4, [7, 8, 9]]", as<glm::mat3>(), "row nested mat3 must have 3 elements"},
        {R"([[1, 2, 3], {"a": 1, "b": 2, "c": 3}, [7, 8, 9]])", as<glm::mat3>(),
         "[json.exception.type_error.304] cannot use at() with object"},
        {"[1, 2, 3, 4, 5, 6, 7, 8]", as<glm::mat3>(), "mat3 must be serialized as 9 element array"},
        {"[]", as<glm::mat3>(), "mat3 must be serialized as 9 element array"},
        {R"("m")", as<glm::mat3>(), "mat3 must be serialized as array"},
    };
    for (const auto& c : cases) {
        std::string result;
        const std::string error = thrown([&] { result = c.read(json::parse(c.document)); });
        EXPECT_EQ(error == "no error" ? result : error, c.expected) << c.document;
    }
}

TEST(GlmJson, NestedMatrixRowsAreRows) {
    const auto m = json::parse("[[1, 2, 3], [4, 5, 6], [7, 8, 9]]").get<glm::mat3>();
    // glm indexes [column][row].
    EXPECT_EQ(m[0][0], 1.0f);
    // The first index selects a column, so m[1][0] is the second number of the first row; reading
    // the rows as columns would give 4.
    EXPECT_EQ(m[1][0], 2.0f);
    EXPECT_EQ(m[2][0], 3.0f);
    EXPECT_EQ(m[0][1], 4.0f);
}

TEST(GlmJson, DefaultsAndFloatWidening) {
    EXPECT_EQ(json(glm::vec3{}).dump(), "[0.0,0.0,0.0]");
    // Expects a default matrix to be the identity and not zeros, which depends on how GLM is
    // configured.
    EXPECT_EQ(json(glm::mat3{}).dump(), "[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]");
    // JSON numbers are stored as double, so 0.1f is printed with the digits of the widened float.
    // Narrowing it back gives the same float, and the matrix can be compared without a tolerance.
    EXPECT_EQ(json(glm::vec2{0.1f, 0.0f}).dump(), "[0.10000000149011612,0.0]");
    const glm::mat3 m{0.1f, 0.2f, 0.3f, 1, 2, 3, -4, -5, -6};
    EXPECT_EQ(json(m).get<glm::mat3>(), m);
}

TEST(GlmJson, FailedReadLeavesTargetAndNamesTheKey) {
    glm::vec3 v{1, 2, 3};
    EXPECT_THROW(json::parse("[4, 5]").get_to(v), std::runtime_error);
    // Two elements are too few, and the old vector is still whole, with no element already
    // overwritten by 4 or 5.
    EXPECT_EQ(v, glm::vec3(1, 2, 3));

    std::optional<std::vector<glm::vec4>> planes;
    // The vector's type is named because the target is an optional; the message of the failing
    // element follows it. In the second call the elements are plain numbers, so the complaint is
    // about the form and not the length.
    EXPECT_EQ(
        thrown([&] {
            korvane::deserialize(json::parse(R"({"stitch_planes": [[1, 2, 3]]})"), "stitch_planes", planes);
        }),
        "error deserializing 'stitch_planes' type " + korvane::test::type_name<std::vector<glm::vec4>>() +
            ": vec4 as flat array must have 4 elements");
    EXPECT_EQ(thrown([&] {
                  korvane::deserialize(json::parse(R"({"stitch_planes": [1, 2, 3]})"), "stitch_planes",
                                       planes);
              }),
              "error deserializing 'stitch_planes' type " +
                  korvane::test::type_name<std::vector<glm::vec4>>() + ": vec4 must be serialized as array");
}

} // namespace
