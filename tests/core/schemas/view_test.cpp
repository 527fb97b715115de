/*
 * Checks whole views and the records that belong to them: a panorama fixture, the rules for single
 * keys, the queries on a view, stitch seams, raw layouts and view updates. Reading fills a view
 * key by key, so an error leaves the earlier keys changed and the later ones untouched. Some
 * tables compare the JSON written back; the key rules start from a filled view and compare a short
 * summary, which shows what a document keeps, resets or clears. The view update is tested apart
 * because its defaults are written differently.
 */
#include "schemas/view.hpp"
#include "schemas/view_update.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using korvane::test::nil_id;
using korvane::test::run_round_trips;
using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

TEST(ViewJson, PanoramaFixtureReadsAndWritesBackStably) {
    // The path is built from the source directory set at build time, so the test does not depend
    // on the directory it is started from.
    const json document = korvane::test::load_fixture("panorama_view.json");
    const auto view = document.get<view_t>();
    EXPECT_EQ(std::string(view.id), "5b1c3e2a-7d4f-4a6b-9c8d-1e2f3a4b5c6d");
    // The checks below index both cameras, so the test must stop here if one is absent.
    ASSERT_EQ(view.cameras.size(), 2u);
    EXPECT_TRUE(view.is_pano());
    EXPECT_FALSE(view.is_ptz());
    EXPECT_EQ(view.cameras[0].width, 1920u);
    // The expected value needs its f suffix: the field is a float, and the double -0.21 would not
    // compare equal to it.
    EXPECT_EQ(view.cameras[0].lens->k1, -0.21f);
    EXPECT_EQ(view.cameras[0].lens->cy, 0.5f);
    EXPECT_EQ(view.cameras[1].lens->kind, lens_t::kind_t::logarithmic);
    EXPECT_FALSE(view.cameras[1].has_clut);
    // Nested rows and flat columns describe the same projection.
    EXPECT_EQ(view.cameras[0].projection, view.cameras[1].projection);
    EXPECT_EQ(view.clipping->top_type, clipping_t::type_t::planar);
    EXPECT_EQ(view.clipping->bottom_type, clipping_t::type_t::planar);
    EXPECT_EQ(view.clipping->bounds.left, -0.4f);
    EXPECT_FALSE(view.clipping->bounds.top);
    // With at, an empty list raises an exception instead of reading past its end.
    EXPECT_EQ(view.stitch_seams->at(0).margin, 0.05f);
    // The view takes this size from its court.
    EXPECT_EQ(view.get_field_size(), glm::vec2(105, 68));
    EXPECT_EQ(view.icon.x, 12.5f);
    EXPECT_EQ(view.icon.angle, 0.0f);

    // The first write is compared with a second one, not with the document, because reading
    // normalises the input: nested rows become flat columns and the clipping shortcut becomes two
    // keys. The first write is returned for the checks below.
    const json written = korvane::test::expect_stable_write<view_t>(document);
    EXPECT_EQ(written.size(), 12u);
    // Nine numbers, column by column. They were stored as floats, so 0.8 prints as
    // 0.800000011920929.
    EXPECT_EQ(written["perspective"]["rotation"].dump(),
              "[1.0,0.0,0.0,0.0,0.800000011920929,0.6000000238418579,0.0,"
              "-0.6000000238418579,0.800000011920929]");
    // The shortcut is only read, never written. The test uses contains because operator[] on a
    // const json requires the key to exist.
    EXPECT_FALSE(written["clipping"].contains("type"));
    EXPECT_EQ(written["clipping"]["top_type"], "planar");
    EXPECT_EQ(written["cameras"][0]["lens"].size(), 9u);
    // An unset camera flag stays in the output as null, so looking it up is valid.
    EXPECT_EQ(written["cameras"][1]["has_clut"], nullptr);
    EXPECT_EQ(written["court"]["is_orientation_landscape"], true);
}

TEST(ViewJson, OnlyAnIdWritesTwelveKeys) {
    // Lists without entries are written as [], unset optionals as null, and the icon as three
    // zeros because it is a plain member that is always there.
    run_round_trips<view_t>({
        {R"({"id": ")" + nil_id + R"("})",
         R"({"cameras":[],"clipping":null,"court":null,"icon":{"angle":0.0,"x":0.0,"y":0.0},"id":")" +
             nil_id +
             R"(","name":"","perspective":null,"preview_stream":null,"raw_layout":null,"stitch_planes":null,)"
             R"("stitch_seams":null,"streams":[]})"},
    });
}

TEST(ViewJson, KeyRules) {
    const std::string view_type = type_name<view_t>();
    struct view_case {
        std::string document;
        std::string expected;
    };
    // Each case reads into a view that already holds a court, an icon and one camera.
    auto start = [] {
        // Names such as "old" and "kept" do not come from the documents, so the summary shows
        // which fields a read has touched.
        view_t v;
        v.name = "old";
        v.court = short_court_t{};
        v.court->name = "kept";
        v.icon = {1, 2, 3};
        v.cameras.resize(1);
        v.cameras[0].name = "kept";
        return v;
    };
    // Joins the name, the court's name, the icon's x and y, the first camera's name and a mark for
    // the perspective, with "-" for what is absent. Numbers go through to_string, which prints six
    // decimals, so 1 appears as 1.000000.
    auto summary = [](const view_t& v) {
        return v.name + "|" + (v.court ? v.court->name : "-") + "|" + std::to_string(v.icon.x) + "," +
               std::to_string(v.icon.y) + "|" + (v.cameras.empty() ? "-" : v.cameras[0].name) + "|" +
               (v.perspective ? "p" : "-");
    };
    // A missing name resets "old" to empty text just as null does, while a missing court, icon or
    // camera list is kept. An icon object starts from zeros: giving only x as "12.5" turns y from
    // 2 into 0. A null court is cleared and a null icon becomes zeros. Failing cases show one
    // prefix for each level of nesting.
    const std::vector<view_case> cases = {
        {R"({"name": null})", "|kept|1.000000,2.000000|kept|-"},
        {R"({})", "|kept|1.000000,2.000000|kept|-"},
        {R"({"court": null, "icon": null})", "|-|0.000000,0.000000|kept|-"},
        {R"({"icon": {"x": "12.5"}})", "|kept|12.500000,0.000000|kept|-"},
        {R"({"perspective": {}})", "|kept|1.000000,2.000000|kept|p"},
        {R"({"id": null})", "error deserializing 'id' type N7korvane7schemas6uuid_tE: " + type_302 +
                                "type must be string, but is null"},
        {R"({"cameras": [{"name": "a"}, {"id": "bad"}]})",
         "error deserializing 'cameras': error deserializing 'id' type N7korvane7schemas6uuid_tE: invalid "
         "uuid: bad"},
        {R"({"stitch_planes": [[1, 2, 3]]})", "error deserializing 'stitch_planes' type " +
                                                  type_name<std::vector<glm::vec4>>() +
                                                  ": vec4 as flat array must have 4 elements"},
        {R"({"icon": {"y": null, "angle": "x"}})",
         "error deserializing 'icon' type N7korvane7schemas6view_t6icon_tE: error deserializing 'angle': bad "
         "lexical "
         "cast: source type value could not be interpreted as target"},
        {R"({"clipping": {"type": "Planar"}})",
         "error deserializing 'clipping' type N7korvane7schemas10clipping_tE: error deserializing 'type' "
         "type "
         "N7korvane7schemas10clipping_t6type_tE: unknown clipping tpye Planar"},
        {R"({"court": {"field_size": [105, 68, 0]}})",
         "error deserializing 'court' type N7korvane7schemas13short_court_tE: error deserializing "
         "'field_size' type " +
             type_name<glm::vec2>() + ": vec2 as flat array must have 2 elements"},
    };
    for (const auto& c : cases) {
        // Each case needs its own filled view, or the changes made by one document would show up
        // in the next.
        view_t v = start();
        const std::string error = thrown([&] { json::parse(c.document).get_to(v); });
        EXPECT_EQ(error == "no error" ? summary(v) : error, c.expected) << c.document;
    }
    // The failing "cameras" key keeps the previous cameras, and the keys before it are read.
    view_t v = start();
    (void)thrown([&] { json::parse(R"({"name": "new", "cameras": [{"id": "bad"}]})").get_to(v); });
    // The name is read before the cameras, so it is already "new" when the bad id throws. The
    // camera list is replaced only after all its elements are read, which is why the old camera is
    // still there.
    EXPECT_EQ(summary(v), "new|kept|1.000000,2.000000|kept|-");
}

TEST(ViewJson, Queries) {
    view_t v;
    // A view without cameras answers both questions with no, and without a court it has no field
    // size.
    EXPECT_FALSE(v.is_ptz());
    EXPECT_FALSE(v.is_pano());
    EXPECT_FALSE(v.get_field_size());
    v.cameras.resize(1);
    // A camera whose flag is unset does not count; the flag has to be true.
    EXPECT_FALSE(v.is_ptz());
    v.cameras[0].is_ptz = true;
    EXPECT_TRUE(v.is_ptz());
    EXPECT_FALSE(v.is_pano());
    v.court = short_court_t{};
    // A court alone is not enough, since its own field size is optional as well.
    EXPECT_FALSE(v.get_field_size());
    v.court->field_size = glm::vec2(105, 68);
    EXPECT_EQ(v.get_field_size(), glm::vec2(105, 68));
    v.cameras.resize(2);
    // Growing the list to two cameras is enough to make the view a panorama.
    EXPECT_TRUE(v.is_pano());
}

TEST(StitchSeam, ReadsAndNegates) {
    // A null s reads as 0, but a null margin is an error. The key Q comes first in the output
    // because upper-case letters sort before lower-case ones.
    run_round_trips<stitch_seam_t>({
        {R"({"r": [1, 0, 0]})", R"({"Q":null,"margin":0.0,"r":[1.0,0.0,0.0],"s":0.0})"},
        {R"({"r": [1, 2, 3], "s": null, "margin": "0.05"})",
         R"({"Q":null,"margin":0.05000000074505806,"r":[1.0,2.0,3.0],"s":0.0})"},
        {R"({"margin": null})",
         "error deserializing 'margin': " + type_302 + "type must be number, but is null"},
        {R"({"Q": [1, 2]})", "error deserializing 'Q' type " + type_name<glm::mat3>() +
                                 ": mat3 must be serialized as 9 element array"},
    });
    stitch_seam_t seam;
    seam.r = {1, -2, 3};
    // Gives a matrix with 2 on the diagonal and 0 elsewhere. Negating turns those zeros into -0.0,
    // which still compares equal to 0.
    seam.Q = glm::mat3(2.0f);
    seam.s = 0.5f;
    seam.margin = 0.1f;
    // Negating flips the sign of r, Q and s but keeps the margin. The result is a new seam, so the
    // original remains available for the comparison after the second negation.
    const auto other = seam.negate();
    EXPECT_EQ(other.r, glm::vec3(-1, 2, -3));
    EXPECT_EQ(other.Q, glm::mat3(-2.0f));
    EXPECT_EQ(other.s, -0.5f);
    EXPECT_EQ(other.margin, 0.1f);
    EXPECT_EQ(json(other.negate()), json(seam));
    seam.Q.reset();
    // An empty Q stays empty and is not turned into a zero matrix.
    EXPECT_FALSE(seam.negate().Q);
}

TEST(RawLayout, RowsOfIndices) {
    // Rows may differ in length, and null stands for no rows at all. The indices are unsigned
    // 64-bit numbers, so -1 is refused instead of wrapping to a huge index.
    run_round_trips<raw_layout_t>({
        {R"({"rows": [[0, 1, 2], [3, 4]]})", R"({"rows":[[0,1,2],[3,4]]})"},
        {R"({"rows": null})", R"({"rows":null})"},
        {R"({"rows": [[0, -1]]})", "error deserializing 'rows' type " +
                                       type_name<std::vector<std::vector<std::uint64_t>>>() +
                                       ": number -1 does not fit the target type"},
    });
}

TEST(ViewUpdateJson, KeepsClippingAndAlwaysWritesPerspective) {
    // The perspective is written with zeros even when it is missing or null, where a view would
    // write null. Cameras in an update are also filled out: one that only gives a width of "1280"
    // is written with height 0, a default lens and the identity matrix as projection, and only its
    // name is null. A width may be numeric text, but -1 does not fit.
    run_round_trips<view_update_t>({
        {R"({})",
         R"({"cameras":[],"clipping":null,"field_size":null,"perspective":{"fx":0.0,"fy":0.0,"rotation":null,)"
         R"("translation":null},"raw_layout":null,"stitch_planes":null,"stitch_seams":null})"},
        {R"({"clipping": {"type": "planar"}, "cameras": [{"width": "1280"}]})",
         R"({"cameras":[{"height":0,"lens":{"aspect":1.7777777910232544,"cx":0.5,"cy":0.5,"k1":0.0,"k2":0.0,"kind":0,)"
         R"("p1":0.0,"p2":0.0,"scale":1.0},"name":null,"projection":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"width":1280}],)"
         R"("clipping":{"background":null,"bottom_type":"planar","bounds":{"bottom":null,"left":null,"right":null,)"
         R"("top":null},"top_type":"planar"},"field_size":null,"perspective":{"fx":0.0,"fy":0.0,"rotation":null,)"
         R"("translation":null},"raw_layout":null,"stitch_planes":null,"stitch_seams":null})"},
        {R"({"cameras": [{"width": -1}]})",
         "error deserializing 'cameras': error deserializing 'width': number -1 "
         "does not fit the target type"},
        {R"({"perspective": null})",
         R"({"cameras":[],"clipping":null,"field_size":null,"perspective":{"fx":0.0,)"
         R"("fy":0.0,"rotation":null,"translation":null},"raw_layout":null,)"
         R"("stitch_planes":null,"stitch_seams":null})"},
    });
}

} // namespace
