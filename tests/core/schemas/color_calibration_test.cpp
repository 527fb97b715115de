/*
 * Checks how color_calibration_t is read from JSON, written back and blended between two
 * calibrations. The JSON tests convert documents with get or get_to and compare values, dumped
 * text or the exact error message caught by thrown(). Messages that name a C++ type are assembled
 * with type_name, so they follow the compiler's spelling. The last test calls interpolate() on
 * structs built by hand and needs no JSON.
 */
#include "schemas/color_calibration.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using korvane::test::thrown;
using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

// Length and value are free so that tests can build channels that are too short, too long or out
// of byte range.
json channel(std::size_t n, int value = 7) {
    return json(std::vector<int>(n, value));
}

TEST(ColorCalibrationJson, TimestampIsRequiredWithTheLibrarysErrors) {
    const auto c = json::parse(R"({"timestamp": 1000})").get<color_calibration_t>();
    EXPECT_EQ(c.timestamp.count(), 1000);
    // Unset optionals are written as null instead of being left out, and the keys come out in
    // alphabetical order.
    EXPECT_EQ(json(c).dump(), R"({"algorithm":null,"alphas":null,"betas":null,"cluster_centers":null,)"
                              R"("cluster_precisions":null,"cluster_weights":null,"colorspace":null,)"
                              R"("rgb_lookups":null,"timestamp":1000})");

    // 1e300 is a valid JSON number, so it passes the library's type check and fails only when
    // converted to the integer count; its message therefore has no library prefix.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"alphas": [[1, 2, 3]], "algorithm": "rgb_lookup"})",
         "[json.exception.out_of_range.403] key 'timestamp' not found"},
        {R"({"timestamp": "1000"})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"timestamp": true})", "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"([1000])", "[json.exception.type_error.304] cannot use at() with array"},
        {R"({"timestamp": 1e300})", "number 1e+300 does not fit the target type"},
    };
    for (const auto& [document, message] : failures) {
        // The init capture gives the structured binding a name of its own, since capturing one
        // directly is not allowed before C++20.
        EXPECT_EQ(
            thrown([&, &document = document] { (void)json::parse(document).get<color_calibration_t>(); }),
            message)
            << document;
    }
    // Fractions are cut towards zero: -2.9 becomes -2, not -3.
    EXPECT_EQ(json::parse(R"({"timestamp": -2.9})").get<color_calibration_t>().timestamp.count(), -2);
}

TEST(ColorCalibrationJson, WrittenAndReadBackIsTheSame) {
    json lookup = {{"red", channel(256, 1)}, {"green", channel(256, 2)}, {"blue", channel(256, 255)}};
    const json document = {
        {"timestamp", 123456},
        {"algorithm", "Xiong2010_log_rgb"},
        {"colorspace", "log_rgb"},
        {"rgb_lookups", json::array({lookup})},
        {"alphas", json::parse("[[1, 2, 3], [0.1, 0.2, 0.3]]")},
        {"betas", json::parse("[[[4, 5, 6]]]")},
        {"cluster_centers", json::parse("[[[1, 1, 1], [2, 2, 2]], []]")},
        {"cluster_precisions", json::parse("[[[[1, 2, 3], [4, 5, 6], [7, 8, 9]]]]")},
        {"cluster_weights", json::parse("[[0.5, 0.25], [1]]")},
    };
    const json first = document.get<color_calibration_t>();
    const json second = first.get<color_calibration_t>();
    // The two written forms are compared, not the input, because the first pass changes the
    // layout: matrices are flattened and numbers go through float.
    EXPECT_EQ(first, second);
    // The input wraps this vector in one more array level, as a 1 x 3 matrix; it is accepted and
    // written back flat.
    EXPECT_EQ(first["betas"].dump(), "[[4.0,5.0,6.0]]");
    // Rows on input, but written as nine numbers column by column: 1, 4, 7 is the first column.
    // The second pass reads this flat form too.
    EXPECT_EQ(first["cluster_precisions"].dump(), "[[[1.0,4.0,7.0,2.0,5.0,8.0,3.0,6.0,9.0]]]");
    EXPECT_EQ(first["rgb_lookups"][0]["blue"].size(), 256u);
    EXPECT_EQ(first["rgb_lookups"][0]["blue"][0], 255);
}

TEST(ColorCalibrationJson, OptionalKeysAndLookupChannels) {
    color_calibration_t c;
    c.alphas = std::vector<glm::vec3>{{1, 1, 1}};
    // Reading into an object that already has alphas shows that null clears the old value, while
    // the empty array below gives a set but empty vector.
    json::parse(R"({"timestamp": 0, "alphas": null})").get_to(c);
    EXPECT_FALSE(c.alphas);
    json::parse(R"({"timestamp": 0, "alphas": []})").get_to(c);
    ASSERT_TRUE(c.alphas);
    EXPECT_TRUE(c.alphas->empty());

    // Errors nest from the outside in: the field's prefix, then the channel's, then the cause.
    const std::string lookups = "error deserializing 'rgb_lookups' type " +
                                type_name<std::vector<color_calibration_t::rgb_lookup_t>>() + ": ";
    const std::string red =
        "error deserializing 'red' type " + type_name<std::array<std::uint8_t, 256>>() + ": ";
    auto read_red = [](const json& red_channel) {
        json doc = {{"timestamp", 0}, {"rgb_lookups", json::array({{{"red", red_channel}}})}};
        return doc.get<color_calibration_t>();
    };
    // With 255 entries the first missing index is 255.
    EXPECT_EQ(thrown([&] { read_red(channel(255)); }),
              lookups + red + "[json.exception.out_of_range.401] array index 255 is out of range");
    EXPECT_EQ(thrown([&] { read_red(channel(256, 300)); }),
              lookups + red + "number 300 does not fit the target type");
    EXPECT_EQ(thrown([&] { read_red(channel(256, -1)); }),
              lookups + red + "number -1 does not fit the target type");
    EXPECT_EQ(thrown([&] { read_red(json::object()); }),
              lookups + red + "[json.exception.type_error.302] type must be array, but is object");
    // Entries past the 256th are ignored, and a boolean counts as 0 or 1 here, although the
    // timestamp refuses one. The channels left out of the document stay zero.
    json long_channel = channel(300, 9);
    long_channel[0] = true;
    const auto read = read_red(long_channel);
    EXPECT_EQ(read.rgb_lookups->at(0).red[0], 1);
    EXPECT_EQ(read.rgb_lookups->at(0).red[255], 9);
    EXPECT_EQ(read.rgb_lookups->at(0).green[0], 0);

    EXPECT_EQ(thrown([] {
                  (void)json::parse(R"({"timestamp": 0, "alphas": [[1, 2]]})").get<color_calibration_t>();
              }),
              "error deserializing 'alphas' type " + type_name<std::vector<glm::vec3>>() +
                  ": vec3 as flat array must have 3 elements");
}

TEST(ColorCalibrationInterpolate, BlendsAlphasAndBetasWhereBothHaveThem) {
    color_calibration_t a, b;
    a.timestamp = fixed_point_t<1000u, long long>(5);
    b.timestamp = fixed_point_t<1000u, long long>(9);
    a.algorithm = "a";
    a.alphas = std::vector<glm::vec3>{{1, 1, 1}, {2, 2, 2}, {7, 7, 7}};
    b.alphas = std::vector<glm::vec3>{{3, 5, 9}, {4, 4, 4}};
    b.betas = std::vector<glm::vec3>{{1, 1, 1}};

    // Each component moves a quarter of the way: 1 + (3 - 1) x 0.25 = 1.5, and likewise 2 and 3.
    // The third entry has no partner in b and stays 7; timestamp and algorithm come from a.
    const auto r = interpolate(a, b, 0.25f);
    EXPECT_EQ(r.timestamp.count(), 5);
    EXPECT_EQ(r.algorithm, "a");
    ASSERT_EQ(r.alphas->size(), 3u);
    EXPECT_EQ((*r.alphas)[0], glm::vec3(1.5f, 2.0f, 3.0f));
    EXPECT_EQ((*r.alphas)[1], glm::vec3(2.5f));
    EXPECT_EQ((*r.alphas)[2], glm::vec3(7.0f));
    EXPECT_FALSE(r.betas);

    // b shorter than a: only b's entries are blended; a shorter than b: nothing is added.
    const auto reversed = interpolate(b, a, 1.0f);
    // The weight 1 yields a's first two entries exactly. Betas exist only in the first argument
    // this time, so they are kept, whereas above they were only in the second and stayed unset.
    ASSERT_EQ(reversed.alphas->size(), 2u);
    EXPECT_EQ((*reversed.alphas)[0], glm::vec3(1.0f));
    EXPECT_EQ((*reversed.alphas)[1], glm::vec3(2.0f));
    EXPECT_EQ(reversed.betas->size(), 1u);
    EXPECT_EQ(interpolate(a, b, 0.0f).alphas, a.alphas);
}

} // namespace
