// The player view's own overlays as values: status texts, the frame-rate averager that feeds
// them, and the field marks of the world registration.

#include "Classes/PlayerViewOverlays.hpp"
#include "Classes/ShapeColors.hpp"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Sets the time constant the overlays define, so the tests smooth at the pace they prescribe.
korvane::emwa<float> fps_averager() {
    korvane::emwa<float> averager;
    averager._tau = PlayerViewOverlays::fps_time_constant;
    return averager;
}

TEST(PlayerViewStatus, FrameRateBeforeAndAfterSteadyDraws) {
    auto averager = fps_averager();
    // The text shows the reciprocal of the averaged frame time, so with nothing consumed it reads
    // "inf" and must not fail.
    EXPECT_EQ(PlayerViewOverlays::fpsText(averager), "fps: inf");
    // 600 draws of 1/60 s make 10 s of steady drawing, enough for the average to settle at 60.0.
    for (int i = 0; i < 600; ++i)
        averager.consume(1.0f / 60, 1, 1.0f / 60);
    EXPECT_EQ(PlayerViewOverlays::fpsText(averager), "fps: 60.0");
    // A change of pace shows gradually, over the averager's time constant.
    for (int i = 0; i < 30; ++i)
        averager.consume(1.0f / 30, 1, 1.0f / 30);
    // The average is over frame times, hence the reciprocal. After one second of draws at 1/30 s
    // the rate must have left 60 without having reached 30.
    const float rate = 1 / averager.value();
    EXPECT_GT(rate, 30);
    EXPECT_LT(rate, 60);
}

TEST(PlayerViewStatus, AnAveragerWithoutTimeConstantReportsTheLastValue) {
    // Zero and negative constants both switch smoothing off: the 0.25 replaces the 0.5 outright,
    // and 1 / 0.25 reads 4.0.
    for (const float tau : {0.0f, -1.0f}) {
        korvane::emwa<float> averager;
        averager._tau = tau;
        averager.consume(0.5f, 1, 0.5f);
        EXPECT_EQ(averager.consume(0.25f, 1, 0.25f), 0.25f);
        EXPECT_EQ(PlayerViewOverlays::fpsText(averager), "fps: 4.0");
    }
}

TEST(PlayerViewStatus, PartsJoinByBlanks) {
    auto averager = fps_averager();
    // The first value is taken as it is, not blended with a starting zero, so a single draw of
    // 0.02 s already reads 50.0.
    averager.consume(0.02f, 1, 0.02f);
    const PlayerViewOverlays::ptz_readout_t ptz{{0.1f, -0.2f, 2.0f}, {1.0f, 0.5f}};
    EXPECT_EQ(PlayerViewOverlays::ptzText(ptz), "ptz: 0.10,-0.20.2.00 tl: -0.40,-0.45 br: 0.60,0.05");
    struct case_t {
        // Null leaves the frame rate out, as nullopt and an empty text do for the other parts.
        const korvane::emwa<float>* fps;
        std::optional<PlayerViewOverlays::ptz_readout_t> ptz;
        std::string hud, expected;
    };
    // A part left out must not leave its blank behind, and text beyond ASCII has to pass through
    // unchanged.
    const std::vector<case_t> cases{
        {nullptr, std::nullopt, "", ""},
        {&averager, std::nullopt, "", "fps: 50.0"},
        {nullptr, ptz, "", "ptz: 0.10,-0.20.2.00 tl: -0.40,-0.45 br: 0.60,0.05"},
        {nullptr, std::nullopt, "buffering", "buffering"},
        {&averager, ptz, "héllo", "fps: 50.0 ptz: 0.10,-0.20.2.00 tl: -0.40,-0.45 br: 0.60,0.05 héllo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerViewOverlays::statusText(c.fps, c.ptz, c.hud), c.expected);
}

TEST(PlayerViewWorldRegistration, PointsByFieldType) {
    using korvane::field_type_t;
    // The origin is the middle of the field, so a size of 105 by 68 reaches from -52.5 to 52.5 and
    // from -34 to 34.
    const glm::vec2 size(105, 68);
    const auto soccer = PlayerViewOverlays::worldRegistrationPoints(field_type_t::soccer, size);
    ASSERT_EQ(soccer.size(), 17u);
    // Coordinates are printed with one decimal.
    EXPECT_EQ(PlayerViewOverlays::worldRegistrationText(soccer.back()), "-36.0, -20.2");
    // Points are checked by index, so their order matters as well as their positions: index 3 lies
    // on the edge at half length, index 8 in a corner.
    EXPECT_EQ(soccer[3], glm::vec2(0, 34));
    EXPECT_EQ(soccer[8], glm::vec2(52.5f, 34));
    EXPECT_EQ(PlayerViewOverlays::worldRegistrationPoints(field_type_t::rugby, size).size(), 17u);
    const auto lanes = PlayerViewOverlays::worldRegistrationPoints(field_type_t::speed_skating_lanes, size);
    ASSERT_EQ(lanes.size(), 14u);
    EXPECT_EQ(lanes.back(), glm::vec2(17, -34));
    // A field type without marks of its own gives an empty list, not the soccer points.
    EXPECT_TRUE(PlayerViewOverlays::worldRegistrationPoints(field_type_t(3), size).empty());
}

TEST(PlayerViewReferencePoints, LabelShowsThePointAndItsRelativePanTilt) {
    const std::string text = PlayerViewOverlays::referencePointText({63, 40.8f}, {0.25f, -0.5f});
    // Looks only for pieces of the label, which leaves its exact number format open.
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_NE(text.find("63"), std::string::npos) << text;
    EXPECT_NE(text.find("-0.5"), std::string::npos) << text;
}

TEST(ShapeColorsFromSettings, DefaultsHexTextsAndFaults) {
    QVariantMap marker{{"primary_color", "#00FF00"}, {"secondary_color", "0000ff"}, {"fill", "zz"}};
    // Two kinds of bad entry: a text that is no colour, and a value that is not a text at all.
    // They lead to different fallbacks.
    QVariantMap arrow{{"primary_color", "not a colour"}, {"secondary_color", 12}};
    const QVariant sub_menu = QVariantMap{{"player_marker", marker}, {"arrow", arrow}};
    struct case_t {
        const char* what;
        QVariant sub_menu;
        int item;
        int shape;
        glm::vec4 expected;
    };
    const int marker_shape = int(korvane::Shape::player_marker);
    const int arrow_shape = int(korvane::Shape::arrow);
    // Items 2, 3 and 4 read the primary, secondary and fill entries. A missing primary falls back
    // to red and the others to white, but text that cannot be parsed gives white even for the
    // primary. Item 9 reads the primary entry when there is one, yet item -1 without entries
    // defaults to white, not red. The last component is the alpha passed in, 0.3, whichever way
    // the colour was found.
    const std::vector<case_t> cases{
        {"no entry: red primary", QVariant(), 2, marker_shape, {1, 0, 0, 0.3f}},
        {"no entry: white secondary", QVariant(), 3, marker_shape, {1, 1, 1, 0.3f}},
        {"pure green", sub_menu, 2, marker_shape, {0, 1, 0, 0.3f}},
        {"without the hash", sub_menu, 3, marker_shape, {0, 0, 1, 0.3f}},
        {"unparsable: white", sub_menu, 4, marker_shape, {1, 1, 1, 0.3f}},
        {"unparsable primary: white", sub_menu, 2, arrow_shape, {1, 1, 1, 0.3f}},
        {"not a text: the default", sub_menu, 3, arrow_shape, {1, 1, 1, 0.3f}},
        {"another shape: red", sub_menu, 2, int(korvane::Shape::circle), {1, 0, 0, 0.3f}},
        {"item off the list reads the primary entry", sub_menu, 9, marker_shape, {0, 1, 0, 0.3f}},
        {"item off the list defaults to white", QVariant(), -1, marker_shape, {1, 1, 1, 0.3f}},
        {"shape off the list: defaults", sub_menu, 2, 13, {1, 0, 0, 0.3f}},
    };
    for (const auto& c : cases) {
        const glm::vec4 colour =
            ShapeColors::getColorFromUserSettings(c.sub_menu, SubMenuItem(c.item), c.shape, 0.3f);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(colour[i], c.expected[i]) << c.what << ", component " << i;
    }
    EXPECT_EQ(ShapeColors::shapeToString(int(korvane::Shape::connected_lines)), QString("connected_lines"));
    // Numbers outside the shapes give an empty result on either side of the range. That is why
    // shape 13 above finds no entry and ends at the defaults.
    EXPECT_FALSE(ShapeColors::shapeToString(13));
    EXPECT_FALSE(ShapeColors::shapeToString(-1));
}

} // namespace
