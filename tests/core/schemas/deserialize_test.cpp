/*
 * Pins down how JSON values are read into C++ members: which rule keeps the old value, which one
 * falls back, which one throws, and with what exact message. Small factories wrap each reading
 * rule as a function from a document to the resulting target, so a table row holds just a
 * document, a rule and the expected text. One runner parses the document, applies the rule and
 * compares either the written-back value or the error message. Separate tests cover enum names,
 * merging of objects, optional elements and the state of a record after a failed read.
 */
#include "schemas/deserialize.hpp"
#include "schemas/json_enum_case_insensitive.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sample {

enum class turn_t { cw, ccw, full_180 };
// Gives the enumerators names that can be looked up through Boost.Describe. A new enumerator has
// to be added here as well as in the enum, or it has no described name.
BOOST_DESCRIBE_ENUM(turn_t, cw, ccw, full_180)

void from_json(const nlohmann::json& j, turn_t& v) {
    // The conversion pair sits in the enum's own namespace because nlohmann::json finds from_json
    // and to_json by argument-dependent lookup.
    korvane::json_enum_case_insensitive::from_json(j, v);
}
void to_json(nlohmann::json& j, turn_t v) {
    korvane::json_enum_case_insensitive::to_json(j, v);
}

// A record read by the plain, optional and list rules, in this key order.
struct record_t {
    // A non-empty start value lets a test tell an untouched name from one that was read as an
    // empty string.
    std::string name = "unset";
    std::optional<long> count;
    std::vector<std::string> tags;
    bool flag = false;
};

// Reads straight into the given record, one key after the other, so an exception leaves the
// earlier keys changed and the later ones as they were. The flag also accepts text such as "1" and
// becomes false when the key is absent.
void from_json(const nlohmann::json& j, record_t& r) {
    korvane::deserialize(j, "name", r.name);
    korvane::deserialize(j, "count", r.count);
    korvane::deserialize(j, "tags", r.tags);
    korvane::deserialize_handlestr_defaulted(j, "flag", r.flag, false);
}

void to_json(nlohmann::json& j, const record_t& r) {
    // nlohmann::json sorts object keys, so the dumped text starts with "count" and not with
    // "name". Expected strings in the tables follow that sorted order.
    j = nlohmann::json{{"name", r.name}, {"count", r.count}, {"tags", r.tags}, {"flag", r.flag}};
}

} // namespace sample

namespace {

using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;

// Runs one reading rule on key "k" of a document over a target that starts at `initial`, and
// returns the target afterwards as JSON.
using reader_t = std::function<json(const json&)>;

// Captures the start value and the rule by copy, so each call works on a fresh target and table
// rows can't affect one another. T needs a to_json, since the result is handed back as JSON.
template <typename T, typename Rule> reader_t reader(T initial, Rule rule) {
    return [=](const json& j) {
        T t = initial;
        rule(j, t);
        return json(t);
    };
}

// For a missing key this rule keeps the start value, which is why the tables pass one that differs
// from what the document holds.
template <typename T> reader_t plain(T initial) {
    return reader(initial, [](const json& j, T& t) { korvane::deserialize(j, "k", t); });
}

// Accepts a value given as text or as its native JSON type. Unlike the plain rule it fails on a
// missing key when the target is not an optional.
template <typename T> reader_t text(T initial) {
    return reader(initial, [](const json& j, T& t) { korvane::deserialize_handlestr(j, "k", t); });
}

// Takes both a start value and a fallback so that a case can show which of the two ends up in the
// target.
template <typename T> reader_t defaulted(T initial, T fallback) {
    return reader(initial, [=](const json& j, T& t) { korvane::deserialize_defaulted(j, "k", t, fallback); });
}

// Tolerates only absence: a key that is present with null still goes through the conversion and
// fails for a bool.
template <typename T> reader_t text_if_present(T initial) {
    return reader(initial, [](const json& j, T& t) { korvane::deserialize_handlestr_if_present(j, "k", t); });
}

// Combines text parsing with a fallback for a missing key or null; a document that is not an
// object counts as a missing key.
template <typename T> reader_t text_defaulted(T initial, T fallback) {
    return reader(
        initial, [=](const json& j, T& t) { korvane::deserialize_handlestr_defaulted(j, "k", t, fallback); });
}

struct rule_case {
    const char* document;
    reader_t read;
    // The target afterwards as JSON text, or the exact message.
    std::string expected;
};

// Parsing, reading and dumping run inside the same guarded call, so a failure in any of them comes
// back as its message. The text "no error" is the marker for success; otherwise the result is
// still empty and the message is returned instead.
std::string outcome(const rule_case& c) {
    std::string result;
    std::string error = thrown([&] { result = c.read(json::parse(c.document)).dump(); });
    return error == "no error" ? result : error;
}

void run(const std::vector<rule_case>& cases) {
    for (const auto& c : cases) {
        // The document is printed on a mismatch because the rows have no names, and EXPECT lets
        // the remaining rows run.
        EXPECT_EQ(outcome(c), c.expected) << c.document;
    }
}

// Two prefixes exist because some rules name the C++ type in the message and others name just the
// key. Picking the right one is part of what each row checks.
const std::string k_type = "error deserializing 'k' type ";
const std::string k_plain = "error deserializing 'k': ";

TEST(DeserializeRules, PlainRule) {
    const std::string str = type_name<std::string>();
    // Null is an error for a string or a number but empties a vector. A record read from null or
    // from [1] keeps its defaults, since its own keys count as missing. Decimals are cut toward
    // zero, so 12.9 gives 12 and -12.9 gives -12. The bare letter "b" is the typeid name of bool
    // under the Itanium C++ ABI.
    run({
        {R"({"k": "new"})", plain<std::string>("old"), R"("new")"},
        {R"({})", plain<std::string>("old"), R"("old")"},
        {R"(["k"])", plain<std::string>("old"), R"("old")"},
        {R"("k")", plain<std::string>("old"), R"("old")"},
        {R"({"k": null})", plain<std::string>("old"),
         k_type + str + ": " + type_302 + "type must be string, but is null"},
        {R"({"k": 1})", plain<std::string>("old"),
         k_type + str + ": " + type_302 + "type must be string, but is number"},
        {R"({"k": true})", plain<bool>(false), "true"},
        {R"({"k": 1})", plain<bool>(false),
         k_type + "b: " + type_302 + "type must be boolean, but is number"},
        {R"({"k": 12.9})", plain<long>(0), "12"},
        {R"({"k": -12.9})", plain<long>(0), "-12"},
        {R"({"k": "12"})", plain<long>(0),
         k_type + type_name<long>() + ": " + type_302 + "type must be number, but is string"},
        {R"({"k": null})", plain<long>(5),
         k_type + type_name<long>() + ": " + type_302 + "type must be number, but is null"},
        {R"({"k": 2.5})", plain<float>(0), "2.5"},
        {R"({"k": null})", plain<std::vector<std::string>>({"a"}), "[]"},
        {R"({"k": null})", plain(sample::record_t{}),
         R"({"count":null,"flag":false,"name":"unset","tags":[]})"},
        {R"({"k": [1]})", plain(sample::record_t{}),
         R"({"count":null,"flag":false,"name":"unset","tags":[]})"},
    });
}

// Integers never wrap: a value outside the member's range fails as the key's rule fails.
TEST(DeserializeRules, IntegersNeverWrap) {
    const std::string ul = type_name<unsigned long>();
    // Rows sit on both sides of a limit: 65535 fits std::uint16_t and 70000 does not, while
    // 18446744073709551615 is the largest 64-bit unsigned value. -0.5 passes for an unsigned
    // target because its fraction is dropped, leaving 0. The text "-1" is refused as a bad cast
    // and doesn't wrap to a huge number, yet "-0" reads as 0. The letters t, i, l and h are typeid
    // names.
    run({
        {R"({"k": -1})", plain<unsigned long>(7), k_type + ul + ": number -1 does not fit the target type"},
        {R"({"k": 18446744073709551615})", plain<unsigned long>(7), "18446744073709551615"},
        {R"({"k": 1e20})", plain<unsigned long>(7),
         k_type + ul + ": number 1e+20 does not fit the target type"},
        {R"({"k": -0.5})", plain<unsigned long>(7), "0"},
        {R"({"k": 70000})", plain<std::uint16_t>(1), k_type + "t: number 70000 does not fit the target type"},
        {R"({"k": 65535})", plain<std::uint16_t>(1), "65535"},
        {R"({"k": 1099511627776})", plain<std::int32_t>(1),
         k_type + "i: number 1099511627776 does not fit the target type"},
        {R"({"k": -2147483648})", plain<std::int32_t>(1), "-2147483648"},
        {R"({"k": 9223372036854775808})", plain<long>(1),
         k_type + "l: number 9223372036854775808 does not fit the target type"},
        {R"({"k": 300})", plain<std::uint8_t>(1), k_type + "h: number 300 does not fit the target type"},
        {R"({"k": [1, -2]})", plain<std::vector<unsigned long>>({}),
         k_plain + "number -2 does not fit the target type"},
        {R"({"k": "-1"})", text<unsigned long>(7),
         k_plain + "bad lexical cast: source type value could not be interpreted as target"},
        {R"({"k": "-0"})", text<unsigned long>(7), "0"},
        {R"({"k": -1})", text<unsigned long>(7), k_plain + "number -1 does not fit the target type"},
        {R"({"k": "18446744073709551616"})", text<unsigned long>(7),
         k_plain + "bad lexical cast: source type value could not be interpreted as target"},
    });
}

TEST(DeserializeRules, OptionalRuleNamesTheValueType) {
    using opt = std::optional<std::string>;
    const std::string str = type_name<std::string>();
    // Null clears the optional, while a missing key or a null document keeps the old value. The
    // type in the message is the one inside the optional, even when that is a vector.
    run({
        {R"({"k": "x"})", plain<opt>(std::nullopt), R"("x")"},
        {R"({"k": null})", plain<opt>("old"), "null"},
        {R"({})", plain<opt>("old"), R"("old")"},
        {R"(null)", plain<opt>("old"), R"("old")"},
        {R"({"k": 5})", plain<opt>("old"),
         k_type + str + ": " + type_302 + "type must be string, but is number"},
        {R"({"k": [1.5, 2]})", plain<std::optional<std::vector<float>>>(std::nullopt), "[1.5,2.0]"},
        {R"({"k": {}})", plain<std::optional<std::vector<float>>>(std::nullopt),
         k_type + type_name<std::vector<float>>() + ": " + type_302 + "type must be array, but is object"},
    });
}

TEST(DeserializeRules, ListRuleNamesNoType) {
    using list = std::vector<std::string>;
    // Errors from elements are nested behind the prefix for the list's key, so a bad name inside a
    // record yields two "error deserializing" parts in a row. The position of the failing element
    // is not part of the text.
    run({
        {R"({"k": ["a", "b"]})", plain<list>({"old"}), R"(["a","b"])"},
        {R"({"k": null})", plain<list>({"old"}), "[]"},
        {R"({})", plain<list>({"old"}), R"(["old"])"},
        {R"({"k": {}})", plain<list>({"old"}), k_plain + type_302 + "type must be array, but is object"},
        {R"({"k": ["a", 1]})", plain<list>({"old"}),
         k_plain + type_302 + "type must be string, but is number"},
        {R"({"k": [{"name": 3}]})", plain<std::vector<sample::record_t>>({}),
         k_plain + "error deserializing 'name' type " + type_name<std::string>() + ": " + type_302 +
             "type must be string, but is number"},
    });
}

TEST(DeserializeRules, DefaultedRules) {
    // Start value and fallback differ in the defaulted rows: 9 against 0 proves that null replaces
    // the old number. A value of the wrong type still throws and is not covered by the fallback.
    run({
        {R"({"k": "x"})", defaulted<std::string>("old", "dflt"), R"("x")"},
        {R"({"k": null})", defaulted<std::string>("old", "dflt"), R"("dflt")"},
        {R"({})", defaulted<std::string>("old", "dflt"), R"("dflt")"},
        {R"({"k": 3})", defaulted<std::string>("old", "dflt"),
         k_type + type_name<std::string>() + ": " + type_302 + "type must be string, but is number"},
        {R"({"k": "2.5"})", text_defaulted<float>(9, 0), "2.5"},
        {R"({"k": null})", text_defaulted<float>(9, 0), "0.0"},
        {R"([])", text_defaulted<float>(9, 0), "0.0"},
        {R"({"k": "1"})", text_if_present<bool>(false), "true"},
        {R"({})", text_if_present<bool>(true), "true"},
        {R"({"k": null})", text_if_present<bool>(true),
         k_plain + type_302 + "type must be boolean, but is null"},
    });
}

TEST(DeserializeRules, TextRule) {
    const std::string bad_cast = "bad lexical cast: source type value could not be interpreted as target";
    // For a bool the text has to be "1" or "0"; the word "true" is refused although the JSON
    // literal true is accepted. The whole text must convert, so the trailing blank in "12.5 "
    // makes it fail.
    run({
        {R"({"k": "1"})", text<bool>(false), "true"},
        {R"({"k": "0"})", text<bool>(true), "false"},
        {R"({"k": true})", text<bool>(false), "true"},
        {R"({"k": "true"})", text<bool>(false), k_plain + bad_cast},
        {R"({"k": null})", text<bool>(false), k_plain + type_302 + "type must be boolean, but is null"},
        {R"({"k": "12.5"})", text<float>(0), "12.5"},
        {R"({"k": 12.5})", text<float>(0), "12.5"},
        {R"({"k": "1e3"})", text<float>(0), "1000.0"},
        {R"({"k": "12.5 "})", text<float>(0), k_plain + bad_cast},
        {R"({"k": "1920"})", text<unsigned long>(0), "1920"},
        {R"({"k": 1920.7})", text<unsigned long>(0), "1920"},
        {R"({})", text<float>(0), k_plain + "[json.exception.out_of_range.403] key 'k' not found"},
        {R"([1])", text<float>(0), k_plain + "[json.exception.type_error.304] cannot use at() with array"},
        {R"(null)", text<float>(0), k_plain + "[json.exception.type_error.304] cannot use at() with null"},
    });
}

TEST(DeserializeRules, OptionalTextRule) {
    auto optional_text = [](std::optional<float> initial) {
        return reader(initial, [](const json& j, std::optional<float>& t) {
            korvane::deserialize_handlestr(j, "k", t);
        });
    };
    // With an optional target a missing key keeps 3.0, where the non-optional text rule would
    // throw. Text that can't be converted is still an error and does not become null.
    run({
        {R"({"k": "12.5"})", optional_text(std::nullopt), "12.5"},
        {R"({"k": 12.5})", optional_text(std::nullopt), "12.5"},
        {R"({"k": null})", optional_text(3.0f), "null"},
        {R"({})", optional_text(3.0f), "3.0"},
        {R"({"k": "x"})", optional_text(3.0f),
         k_plain + "bad lexical cast: source type value could not be interpreted as target"},
    });
}

TEST(DeserializeRules, FailureLeavesEarlierKeysRead) {
    // The list is filled beforehand to show that a failed read of "tags" doesn't empty it. "flag"
    // comes after "tags" in the reading order, so its "1" is never reached and it stays false.
    sample::record_t r;
    r.tags = {"kept"};
    const std::string message =
        thrown([&] { json::parse(R"({"name": "n", "count": 4, "tags": 5, "flag": "1"})").get_to(r); });
    EXPECT_EQ(message, "error deserializing 'tags': " + type_302 + "type must be array, but is number");
    EXPECT_EQ(r.name, "n");
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.tags, std::vector<std::string>{"kept"});
    EXPECT_FALSE(r.flag);
}

TEST(EnumNames, ReadWithoutCaseWrittenAsDeclared) {
    using sample::turn_t;
    // Letter case is ignored on reading, but writing gives the spelling used in the enum.
    for (const char* name : {"ccw", "CCW", "cCw"}) {
        EXPECT_EQ(json(name).get<turn_t>(), turn_t::ccw) << name;
    }
    EXPECT_EQ(json(turn_t::ccw).dump(), R"("ccw")");
    EXPECT_EQ(json(turn_t::full_180).dump(), R"("full_180")");
    // 9 matches no enumerator, so there is no name to write and the result is an empty string, not
    // an exception.
    EXPECT_EQ(json(static_cast<turn_t>(9)).dump(), R"("")");
    // Blanks are not trimmed, so "cw " is an unknown name. Numbers are refused as well, even 2,
    // which is the underlying value of an enumerator.
    EXPECT_EQ(thrown([] { (void)json("cw ").get<turn_t>(); }), "Unkown enum: cw ");
    EXPECT_EQ(thrown([] { (void)json(2).get<turn_t>(); }), type_302 + "type must be string, but is number");

    std::optional<turn_t> t;
    // Messages from the enum conversion are wrapped like other failures, with the key and the
    // enum's type in front.
    EXPECT_EQ(thrown([&] { korvane::deserialize(json::parse(R"({"k": "90"})"), "k", t); }),
              k_type + type_name<turn_t>() + ": Unkown enum: 90");
}

TEST(MergeObjects, SourceKeysWinAndNonObjectsFail) {
    json base = {{"a", 1}, {"b", 2}};
    // The first argument is changed in place: "a" stays, "b" goes from 2 to 3 and "c" is added.
    korvane::merge_objects_inplace(base, json{{"b", 3}, {"c", 4}});
    EXPECT_EQ(base.dump(), R"({"a":1,"b":3,"c":4})");

    json array = json::array();
    EXPECT_EQ(thrown([&] { korvane::merge_objects_inplace(array, json::object()); }),
              "mege_objects arg1 not an object");
    EXPECT_EQ(thrown([&] { korvane::merge_objects_inplace(base, json::array()); }),
              "mege_objects arg2 not an object");
    json null_target;
    // Both arguments are wrong here and the message names the first, so the target is checked
    // before the source. A null target is not turned into an object.
    EXPECT_EQ(thrown([&] { korvane::merge_objects_inplace(null_target, nullptr); }),
              "mege_objects arg1 not an object");
}

TEST(OptionalSerializer, NullIsEmpty) {
    // Goes through the library's own vector conversion, which shows that optionals work as
    // elements and not only through the deserialize functions.
    const auto values = json::parse("[null, 3]").get<std::vector<std::optional<int>>>();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_FALSE(values[0]);
    EXPECT_EQ(values[1], 3);
    EXPECT_EQ(json(values).dump(), "[null,3]");
}

} // namespace
