// Decoding the poll's answers into the model records.

#include "app/Classes/CompactView.hpp"
#include "app/Classes/Session.hpp"
#include "app/Classes/Source.hpp"
#include "app/Classes/User.hpp"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The payload as the client delivers it: JSON through QJsonDocument.
QVariant json(const std::string& text) {
    QJsonParseError error;
    auto document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // Malformed text fails the test here, which keeps a slip in a case from passing as a record
    // that rightly does not read.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.toVariant();
}

// Two ids that differ, so that a match tells which of two views was chosen.
const char* const record_view_a = "00000000-0000-4000-8000-0000000000a1";
const char* const record_view_b = "00000000-0000-4000-8000-0000000000b2";

// The streams are given as JSON text, brackets included, so a case can pass an empty list or
// several names.
std::string view(const char* id, const std::string& streams) {
    return std::string(R"({"id": ")") + id + R"(", "streams": )" + streams + "}";
}

// The extra text goes in just before the closing brace and so has to start with a comma. The id is
// in upper case on purpose: a test below expects it back in lower case.
std::string source(const std::string& name, const std::string& extra = "") {
    return R"({"id": "5AC00000-0000-4000-8000-000000000001", "name": ")" + name +
           R"(", "friendly_name": "Main", "streams": [{"is_ptz": 1}], "is_reachable": 1)" + extra + "}";
}

TEST(SourceRecord, MatchesTheFirstViewWhoseFirstStreamNamesIt) {
    struct case_t {
        const char* name;
        std::string views;
        std::optional<const char*> view_id;
    };
    // For a source named cam, the first stream may read cam, cam_0 or cam_0_1080, with letter case
    // counting. The order of the views decides before the kind of match: an earlier cam_0 wins
    // over a later exact cam, and a name in second place does not count.
    const std::vector<case_t> cases{
        {"exact name", "[" + view(record_view_a, R"(["cam"])") + "]", record_view_a},
        {"name_0", "[" + view(record_view_a, R"(["cam_0"])") + "]", record_view_a},
        {"name_0_1080", "[" + view(record_view_a, R"(["cam_0_1080"])") + "]", record_view_a},
        {"another suffix", "[" + view(record_view_a, R"(["cam_1"])") + "]", std::nullopt},
        {"other letter case", "[" + view(record_view_a, R"(["CAM"])") + "]", std::nullopt},
        {"earlier view wins",
         "[" + view(record_view_a, R"(["cam_0"])") + "," + view(record_view_b, R"(["cam"])") + "]",
         record_view_a},
        {"only a later stream matches",
         "[" + view(record_view_a, R"(["other", "cam"])") + "," + view(record_view_b, R"(["cam"])") + "]",
         record_view_b},
        {"views without streams are passed over",
         "[" + view(record_view_a, "[]") + "," + view(record_view_b, R"(["cam"])") + "]", record_view_b},
    };
    for (const auto& c : cases) {
        auto decoded = Source::fromJson(json(source("cam")).toMap(), json(c.views).toList());
        // A source without a matching view still has to decode; what stays empty is its view id.
        ASSERT_TRUE(decoded) << c.name;
        if (c.view_id)
            EXPECT_EQ(decoded->view_id, QUuid::fromString(QString(*c.view_id))) << c.name;
        else
            EXPECT_FALSE(decoded->view_id) << c.name;
    }
}

TEST(SourceRecord, ReadsFlagsPresetsAndLeavesOutElementsThatDoNotRead) {
    const auto views = json("[]").toList();
    auto full = Source::fromJson(
        json(source(
                 "cam",
                 R"(, "color_presets": [{"name": "day"}, {"name": "night"}], "last_color_preset": "night")"))
            .toMap(),
        views);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id.toString(QUuid::WithoutBraces), "5ac00000-0000-4000-8000-000000000001");
    EXPECT_TRUE(full->is_ptz);
    EXPECT_TRUE(full->is_reachable);
    EXPECT_EQ(full->color_presets, (QStringList{"day", "night"}));
    EXPECT_EQ(full->last_color_preset, QString("night"));

    struct case_t {
        const char* name;
        std::string object;
        // The two flags are compared when the object reads; for the other rows they are
        // placeholders.
        bool reads, is_ptz, is_reachable;
    };
    // The list check after the loop picks rows 0 and 3 by index, so a new row belongs at the end.
    // A flag counts when it is the number 1: JSON true reads as false without rejecting the
    // record. A missing streams key does reject it, while an empty list is accepted.
    const std::vector<case_t> cases{
        {"empty streams are not PTZ",
         R"({"id": "5ac00000-0000-4000-8000-000000000001", "name": "c", "friendly_name": "f", "streams": [], "is_reachable": 1})",
         true, false, true},
        {"true is not the number 1",
         R"({"id": "5ac00000-0000-4000-8000-000000000001", "name": "c", "friendly_name": "f", "streams": [{"is_ptz": true}], "is_reachable": true})",
         true, false, false},
        {"no streams",
         R"({"id": "5ac00000-0000-4000-8000-000000000001", "name": "c", "friendly_name": "f", "is_reachable": 1})",
         false, false, false},
        {"id no UUID",
         R"({"id": "cam-1", "name": "c", "friendly_name": "f", "streams": [], "is_reachable": 1})", false,
         false, false},
        {"name a number",
         R"({"id": "5ac00000-0000-4000-8000-000000000001", "name": 7, "friendly_name": "f", "streams": [], "is_reachable": 1})",
         false, false, false},
    };
    for (const auto& c : cases) {
        auto decoded = Source::fromJson(json(c.object).toMap(), views);
        ASSERT_EQ(decoded.has_value(), c.reads) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->is_ptz, c.is_ptz) << c.name;
            EXPECT_EQ(decoded->is_reachable, c.is_reachable) << c.name;
            EXPECT_TRUE(decoded->color_presets.isEmpty()) << c.name;
            EXPECT_FALSE(decoded->last_color_preset) << c.name;
        }
    }
    // A bad element does not stop the list.
    auto list =
        Source::listFromJson(json("[" + cases[3].object + "," + cases[0].object + ", 5]").toList(), views);
    // Of the three elements, one has an id that is no UUID and one is the bare number 5. Both are
    // dropped, and the good one between them remains.
    EXPECT_EQ(list.size(), 1);
}

TEST(ViewRecord, SizesFallBackAndElementsWithoutUuidAreLeftOut) {
    auto views = CompactView::listFromJson(json(std::string("[") + R"({"id": ")" + record_view_a +
                                                R"(", "default_width": 1280},)" + R"({"id": "no-uuid"},)" +
                                                R"({"default_width": 640},)" + R"({"id": ")" + record_view_b +
                                                R"(", "default_width": "wide", "default_height": 720}])")
                                               .toList());
    // Four elements go in; the one whose id is no UUID and the one without an id are left out.
    ASSERT_EQ(views.size(), 2);
    // Width and height fall back separately. The first view has no height and gets 1080 beside its
    // own 1280; the second has text for a width, which counts as missing, and gets 1920 beside its
    // own 720.
    EXPECT_EQ(views[0].size, QSizeF(1280, 1080));
    EXPECT_EQ(views[1].size, QSizeF(1920, 720));
}

TEST(UserRecord, FiveDefaultTagNamesFromThePreferences) {
    auto user = User::fromJson(
        json(
            R"({"id": "05e70000-0000-4000-8000-000000000001", "name": "Ann", "preferences": {"default_tag_name_3": "Goal", "default_tag_name_1": 5, "x": "y"}})")
            .toMap());
    ASSERT_TRUE(user);
    // The list has five places whatever the preferences hold, and the number in the key is the
    // index: default_tag_name_3 fills place 3. The 5 under default_tag_name_1 is no string and
    // leaves place 1 empty, and the key x is passed over.
    ASSERT_EQ(user->preferences.default_tag_names.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(user->preferences.default_tag_names[i],
                  i == 3 ? std::optional<QString>("Goal") : std::nullopt)
            << i;

    auto no_preferences = User::fromJson(
        json(R"({"id": "05e70000-0000-4000-8000-000000000001", "name": "Ann", "preferences": []})").toMap());
    ASSERT_TRUE(no_preferences);
    // Preferences given as an array instead of an object count as none, and the user still reads.
    // A missing name, checked next, rejects the user.
    EXPECT_EQ(no_preferences->preferences.default_tag_names, QList<std::optional<QString>>(5));
    EXPECT_FALSE(User::fromJson(json(R"({"id": "05e70000-0000-4000-8000-000000000001"})").toMap()));
}

TEST(SessionRecord, CourtNameRequired) {
    auto sessions = Session::listFromJson(
        json(R"([{"id": "5e550000-0000-4000-8000-000000000001", "name": "Match", "court": {"name": "Centre"}},
                  {"id": "5e550000-0000-4000-8000-000000000002", "name": "No court"},
                  {"id": "5e550000-0000-4000-8000-000000000003", "name": "Bad court", "court": {"name": 1}}])")
            .toList());
    // One session remains: the second has no court, and the third has a number where the court's
    // name should be.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].court.name, "Centre");
    EXPECT_TRUE(Session::listFromJson(json("[]").toList()).isEmpty());
}

TEST(Records, EqualFieldsCompareAndHashAlikeAndAnyDifferenceCounts) {
    const auto views = json("[]").toList();
    auto a = *Source::fromJson(
        json(source("cam", R"(, "color_presets": [{"name": "day"}, {"name": "night"}])")).toMap(), views);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Each change touches one field. Swapping the two presets shows that their order counts, and
    // the empty string shows that a preset which is set but blank differs from one that is absent.
    std::vector<std::function<void(Source&)>> changes{
        [](Source& s) {
            s.color_presets = {"night", "day"};
        },
        [](Source& s) { s.view_id = QUuid::createUuid(); },
        [](Source& s) { s.is_reachable = false; },
        [](Source& s) { s.last_color_preset = QString(); },
        [](Source& s) { s.friendly_name += "x"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto changed = a;
        changes[i](changed);
        EXPECT_NE(changed, a) << i;
        // Unequal records may share a hash in general. The check is there to show that every field
        // changed above goes into it.
        EXPECT_NE(qHash(changed), qHash(a)) << i;
    }
    CompactView v1{QUuid::createUuid(), QSizeF(1, 2)}, v2 = v1;
    EXPECT_EQ(qHash(v1), qHash(v2));
    // The sides are swapped from 1 by 2 to 2 by 1, which a hash that ignored their order could not
    // tell apart.
    v2.size = QSizeF(2, 1);
    EXPECT_NE(v1, v2);
    EXPECT_NE(qHash(v1), qHash(v2));
}

} // namespace
