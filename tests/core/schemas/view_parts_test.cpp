/*
 * Checks the JSON form of the parts that make up a view: clipping, perspective, short court, lens
 * and view camera. Each table goes through run_round_trips, so a case covers both the reading
 * rules and the written form, or else the exact error. The parts differ in how they treat null,
 * missing keys and numeric text, and the tables pin those differences. The camera test ends with
 * reads into one camera that is kept between them, where the order of the steps matters.
 */
#include "schemas/clipping.hpp"
#include "schemas/lens.hpp"
#include "schemas/perspective.hpp"
#include "schemas/short_court.hpp"
#include "schemas/view.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using korvane::test::bad_cast;
using korvane::test::run_round_trips;
using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

// Bounds are written with all four edges as null even when the document has none or sets them to
// null.
const std::string no_bounds = R"("bounds":{"bottom":null,"left":null,"right":null,"top":null})";
// Written out instead of taken from typeid, which ties these messages to the type names of GCC and
// Clang.
const std::string edge_type = "N7korvane7schemas10clipping_t6type_tE";

TEST(ClippingJson, TypeShortcutAndExactNames) {
    // The key "type" sets both edges. A lone top_type next to it is ignored, so planar with a
    // cylindrical top still gives planar twice; only with top_type and bottom_type both present do
    // they win over it. Names must match exactly, so "Planar" fails. The background may come as
    // one nested row and is written flat. The bound "0.1" is held as a float, and its nearest
    // value prints as 0.10000000149011612.
    run_round_trips<clipping_t>({
        {R"({"type": "planar"})",
         R"({"background":null,"bottom_type":"planar",)" + no_bounds + R"(,"top_type":"planar"})"},
        {R"({"type": "planar", "top_type": "cylindrical"})",
         R"({"background":null,"bottom_type":"planar",)" + no_bounds + R"(,"top_type":"planar"})"},
        {R"({"type": "planar", "top_type": "cylindrical", "bottom_type": "planar"})",
         R"({"background":null,"bottom_type":"planar",)" + no_bounds + R"(,"top_type":"cylindrical"})"},
        {R"({})",
         R"({"background":null,"bottom_type":"cylindrical",)" + no_bounds + R"(,"top_type":"cylindrical"})"},
        {R"({"bounds": {"left": "0.1", "top": null}, "background": [[0, 0.5, 1]]})",
         R"({"background":[0.0,0.5,1.0],"bottom_type":"cylindrical","bounds":{"bottom":null,)"
         R"("left":0.10000000149011612,"right":null,"top":null},"top_type":"cylindrical"})"},
        {R"({"bounds": null})",
         R"({"background":null,"bottom_type":"cylindrical",)" + no_bounds + R"(,"top_type":"cylindrical"})"},
        {R"({"type": "Planar"})",
         "error deserializing 'type' type " + edge_type + ": unknown clipping tpye Planar"},
        {R"({"type": 1})", "error deserializing 'type' type " + edge_type + ": " + type_302 +
                               "type must be string, but is number"},
        {R"({"top_type": null, "bottom_type": "planar"})", "error deserializing 'top_type' type " +
                                                               edge_type + ": " + type_302 +
                                                               "type must be string, but is null"},
        {R"({"bounds": {"right": "wide"}})",
         "error deserializing 'bounds' type N7korvane7schemas13clip_bounds_tE: "
         "error deserializing 'right': " +
             bad_cast},
        {R"({"background": [1, 2]})", "error deserializing 'background' type " + type_name<glm::vec3>() +
                                          ": vec3 as flat array must have 3 elements"},
    });
    EXPECT_EQ(clipping_from_string("cylindrical"), clipping_t::type_t::cylindrical);
    // Even a trailing space makes the name unknown, as the text is not trimmed.
    EXPECT_EQ(thrown([] { clipping_from_string("planar "); }), "unknown clipping tpye planar ");
    // A value without a name is written as cylindrical, which is also the default for a missing
    // type.
    EXPECT_EQ(json(static_cast<clipping_t::type_t>(7)), "cylindrical");
}

TEST(PerspectiveJson, FocalLengthsAsTextAndRotationRows) {
    // The rotation is read as rows but written as nine numbers column by column, so the rows 1 2
    // 3, 4 5 6 and 7 8 9 come out as 1, 4, 7, 2, 5, 8, 3, 6, 9. A missing focal length becomes 0,
    // but a null one is an error. An absent rotation or translation is written as null.
    run_round_trips<perspective_t>({
        {R"({})", R"({"fx":0.0,"fy":0.0,"rotation":null,"translation":null})"},
        {R"({"fx": "1210.5", "fy": 1210.5, "rotation": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "translation": [0, 1, 2]})",
         R"({"fx":1210.5,"fy":1210.5,"rotation":[1.0,4.0,7.0,2.0,5.0,8.0,3.0,6.0,9.0],"translation":[0.0,1.0,2.0]})"},
        {R"({"fx": null})", "error deserializing 'fx': " + type_302 + "type must be number, but is null"},
        {R"({"rotation": [[1, 2, 3]]})",
         "error deserializing 'rotation' type " + type_name<glm::mat3>() + ": nested mat3 must have 3 rows"},
    });
}

TEST(ShortCourtJson, LeavesEmptyOptionalsOut) {
    // Kept as a fragment because field_size sorts before it and is_orientation_landscape after it.
    const std::string id = R"("id":"00000000-0000-0000-0000-000000000000")";
    // Null optionals vanish from the output here, whereas the perspective writes them as null. The
    // field size is stored as floats, so 105 comes back as 105.0.
    run_round_trips<short_court_t>({
        {R"({"id": "00000000-0000-0000-0000-000000000000", "name": "A"})", "{" + id + R"(,"name":"A"})"},
        {R"({"is_orientation_landscape": null, "field_size": null})", "{" + id + R"(,"name":""})"},
        {R"({"is_orientation_landscape": "1", "field_size": [105, 68]})",
         R"({"field_size":[105.0,68.0],)" + id + R"(,"is_orientation_landscape":true,"name":""})"},
        {R"({"is_orientation_landscape": "true"})",
         "error deserializing 'is_orientation_landscape': " + bad_cast},
        {R"({"name": 3})", "error deserializing 'name' type " + type_name<std::string>() + ": " + type_302 +
                               "type must be string, but is number"},
    });
}

TEST(LensJson, DefaultsNullsAndIntegerKind) {
    const std::string kind = "N7korvane7schemas6lens_t6kind_tE";
    // The keys that sort after kind, which keep their defaults in all the successful cases.
    const std::string defaults_tail = R"("p1":0.0,"p2":0.0,"scale":1.0})";
    // The default aspect is 16/9 rounded to a float. Null is read as the default for p1 and kind
    // but is an error for k1. A kind must be a JSON number: 1.9 is cut to 1 and 7 passes through
    // unchanged, while the text "1" fails even though cx accepts "0.25". The last number is 2 to
    // the power of 40, too large for the target type.
    run_round_trips<lens_t>({
        {R"({})",
         R"({"aspect":1.7777777910232544,"cx":0.5,"cy":0.5,"k1":0.0,"k2":0.0,"kind":0,)" + defaults_tail},
        {R"({"p1": null, "kind": null})",
         R"({"aspect":1.7777777910232544,"cx":0.5,"cy":0.5,"k1":0.0,"k2":0.0,"kind":0,)" + defaults_tail},
        {R"({"kind": 1.9, "cx": "0.25"})",
         R"({"aspect":1.7777777910232544,"cx":0.25,"cy":0.5,"k1":0.0,"k2":0.0,"kind":1,)" + defaults_tail},
        {R"({"kind": 7})",
         R"({"aspect":1.7777777910232544,"cx":0.5,"cy":0.5,"k1":0.0,"k2":0.0,"kind":7,)" + defaults_tail},
        {R"({"k1": null})", "error deserializing 'k1': " + type_302 + "type must be number, but is null"},
        {R"({"kind": "1"})",
         "error deserializing 'kind' type " + kind + ": " + type_302 + "type must be number, but is string"},
        {R"({"kind": true})",
         "error deserializing 'kind' type " + kind + ": " + type_302 + "type must be number, but is boolean"},
        {R"({"kind": 1099511627776})",
         "error deserializing 'kind' type " + kind + ": number 1099511627776 does not fit the target type"},
    });
}

TEST(ViewCameraJson, OptionalTextKeysAndFreshLens) {
    // Has no opening brace, so the case that uses it adds one. Apart from the name, an unset
    // camera key is written as null.
    const std::string nulls =
        R"("has_clut":null,"height":null,"id":null,"is_ptz":null,"lens":null,"name":"cam",)"
        R"("projection":null,"width":null})";
    // A width may be numeric text, but "-5" is no valid text for an unsigned number and fails as a
    // bad cast. A bad key inside the lens is reported with the prefix of the lens in front of its
    // own.
    run_round_trips<view_t::camera_t>({
        {R"({"name": "cam"})", "{" + nulls},
        {R"({"name": "cam", "is_ptz": "1", "width": "1920", "has_clut": false})",
         R"({"has_clut":false,"height":null,"id":null,"is_ptz":true,"lens":null,"name":"cam","projection":null,"width":1920})"},
        {R"({"is_ptz": "true"})", "error deserializing 'is_ptz': " + bad_cast},
        {R"({"width": "-5"})", "error deserializing 'width': " + bad_cast},
        {R"({"id": "x"})", "error deserializing 'id' type N7korvane7schemas6uuid_tE: invalid uuid: x"},
        {R"({"lens": {"kind": "1"}})",
         "error deserializing 'lens' type N7korvane7schemas6lens_tE: error deserializing "
         "'kind' type N7korvane7schemas6lens_t6kind_tE: " +
             type_302 + "type must be number, but is string"},
    });
    // A lens object starts from the defaults, not from the previous lens.
    view_t::camera_t camera;
    // Values other than the defaults, so that a reset of cx and k1 becomes visible after a
    // document that sets only k2.
    camera.lens = lens_t{};
    camera.lens->cx = 0.1f;
    camera.lens->k1 = 3;
    json::parse(R"({"lens": {"k2": 1}})").get_to(camera);
    // Although the document does not mention cx and k1, they return to 0.5 and 0, because the new
    // lens replaces the old one as a whole.
    EXPECT_EQ(camera.lens->cx, 0.5f);
    EXPECT_EQ(camera.lens->k1, 0.0f);
    EXPECT_EQ(camera.lens->k2, 1.0f);
    (void)thrown([&] { json::parse(R"({"lens": {"k2": "x"}})").get_to(camera); });
    // The failed read just above leaves the lens from the previous successful read in place.
    EXPECT_EQ(camera.lens->k2, 1.0f);
    json::parse(R"({"lens": null, "id": null})").get_to(camera);
    // Null removes the lens altogether, unlike an object, which replaces it.
    EXPECT_FALSE(camera.lens);
}

} // namespace
