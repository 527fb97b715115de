// The UI kit's rules as tables: colour texts, slider geometry, the customer-code filter, the
// corner masks, the progress bar's fill, the number picker's scroll and the title bar's drag.

#include "app/Views/Colors.hpp"
#include "app/Views/CustomerCode.hpp"
#include "app/Views/IconFonts.hpp"
#include "app/Views/NumberPickerModel.hpp"
#include "app/Views/ProgressBar.hpp"
#include "app/Views/RoundedCornersMask.hpp"
#include "app/Views/SliderGeometry.hpp"
#include "app/Views/TitleBarDrag.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// A table of texts goes through the parser, which skips leading blanks and one hash, reads at most
// six hex digits as a single number and stops at the first other character. Text with no digit to
// read gives black instead of an error.
TEST(HexToColor, ReadsSixHexDigitsAfterBlanksAndHash) {
    struct case_t {
        const char* text;
        int r, g, b;
    };
    // "fff" is the number 0x000fff, so red is 0, green 0x0f = 15 and blue 0xff = 255, and not
    // white as in the CSS short form. "12zz34" stops at the z and leaves 0x12, which lands in
    // blue. "df1228ff" loses its last two digits.
    const std::vector<case_t> cases = {
        {"  #0a0B0c\n", 0x0a, 0x0b, 0x0c},
        {"#df1228", 0xdf, 0x12, 0x28},
        {" DF1228 ", 0xdf, 0x12, 0x28},
        {"df1228ff", 0xdf, 0x12, 0x28},
        {"#", 0, 0, 0},
        {"", 0, 0, 0},
        {"fff", 0, 15, 255},
        {"zz1234", 0, 0, 0},
        {"12zz34", 0, 0, 0x12},
        {"#1", 0, 0, 1},
    };
    for (const auto& c : cases) {
        const QColor color = Colors::hex_to_color(QString::fromUtf8(c.text));
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        // Opaque in every row, even for the eight-digit text: the extra pair is not taken as an
        // alpha value.
        EXPECT_EQ(color.alpha(), 255) << c.text;
    }
    EXPECT_EQ(Colors::hex_to_color("#df1228"), Colors::Red());
}

TEST(PaletteEntries, HaveTheirBytesAndFractions) {
    EXPECT_EQ(Colors::Background(), QColor(0xe5, 0xe5, 0xe5));
    EXPECT_EQ(Colors::GrayLight(), QColor(0xcd, 0xcd, 0xcd));
    EXPECT_EQ(Colors::BlueDark(), QColor(0x33, 0x7c, 0xa1));
    EXPECT_EQ(Colors::Orange(), QColor(0xff, 0x95, 0x00));
    // A channel is stored as an integer, so fractions are compared with a tolerance. Even rounding
    // to a byte would pass: 0.85 * 255 = 216.75 becomes 217, which reads back as about 0.85098.
    EXPECT_NEAR(Colors::GrayMediumDark().redF(), 0.29, 1e-3);
    EXPECT_NEAR(Colors::Yellow().greenF(), 0.85, 1e-3);
    EXPECT_EQ(Colors::None().alpha(), 0);
}

// The family list is read before the first call into IconFonts, so the fonts have to be registered
// with the application by the time the test starts.
TEST(IconFontFaces, AreRegisteredUnderTheirFamiliesAndWeights) {
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains("Font Awesome 5 Free")) << families.join(", ").toStdString();
    EXPECT_TRUE(families.contains("Font Awesome 5 Brands"));
    struct case_t {
        FontFamily family;
        const char* name;
        int weight;
        char16_t glyph;
    };
    // Solid and regular share one family name and one glyph code, so only the weight, 900 or 400,
    // tells them apart. Setting the family without the weight could pick the wrong face.
    for (const auto& c : std::vector<case_t>{{FontFamily::solid, "Font Awesome 5 Free", 900, 0xf058},
                                             {FontFamily::regular, "Font Awesome 5 Free", 400, 0xf058},
                                             {FontFamily::brands, "Font Awesome 5 Brands", 400, 0xf09b}}) {
        const auto face = IconFonts::face(c.family);
        EXPECT_EQ(face.family, c.name);
        EXPECT_EQ(face.weight, c.weight);
        QFont font(face.family);
        font.setWeight(QFont::Weight(face.weight));
        font.setPixelSize(44);
        // A missing face would fall back to a font without the private-use glyph.
        EXPECT_TRUE(QFontMetricsF(font).inFontUcs4(c.glyph)) << c.name << " " << c.weight;
    }
    // A name that matches no family gives the solid face and not an error.
    EXPECT_EQ(IconFonts::family_named("anything"), FontFamily::solid);
}

TEST(IconFontFaces, SolidAndRegularDrawTheirGlyphsDifferently) {
    // The solid check circle is filled, the regular one an outline: different ink.
    const auto ink = [](int weight) {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font("Font Awesome 5 Free");
        font.setWeight(QFont::Weight(weight));
        font.setPixelSize(44);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QString(QChar(0xf058)));
        // Painting has to be finished before the pixels are read below.
        painter.end();
        // Counts pixels darker than mid-gray, so a soft edge pixel counts only when the glyph
        // covers about half of it or more.
        int dark = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    const int solid = ink(900), regular = ink(400);
    // The two minimums rule out an empty drawing. The gap of 300 below rules out both weights
    // resolving to the same face, which would give equal counts.
    EXPECT_GT(solid, 600);
    EXPECT_GT(regular, 150);
    EXPECT_GT(solid, regular + 300);
}

// The knob travels over the width less its own width, so it never hangs over an end. The left bar
// ends at the knob's centre, where the right bar begins.
TEST(SliderLayout, PlacesKnobAndBarsBetweenTheBounds) {
    struct case_t {
        const char* name;
        double value, lower, upper, width, height;
        // Without a knob width of its own the knob is as wide as the slider is high.
        std::optional<double> knob;
        double offset, left, right, right_offset;
    };
    // For "half way, own knob" the travel is 130 - 30 = 100, so the offset is 0.5 * 100 = 50. The
    // left bar is 50 + 30 / 2 = 65 wide and the right bar takes the other 130 - 65 = 65. An empty
    // range or no travel leaves the offset at 0.
    const std::vector<case_t> cases = {
        {"at the lower bound", 0, 0, 1, 200, 20, std::nullopt, 0, 10, 190, 10},
        {"at the upper bound", 1, 0, 1, 200, 20, std::nullopt, 180, 190, 10, 190},
        {"half way, own knob", 5, 0, 10, 130, 20, 30, 50, 65, 65, 65},
        {"offset range", -1, -3, 1, 100, 10, std::nullopt, 45, 50, 50, 50},
        {"empty range", 3, 3, 3, 200, 20, std::nullopt, 0, 10, 190, 10},
        {"no wider than the knob", 0.5, 0, 1, 20, 20, std::nullopt, 0, 10, 10, 10},
        {"narrower than the knob", 0.5, 0, 1, 10, 20, std::nullopt, 0, 10, 0, 10},
    };
    for (const auto& c : cases) {
        const auto layout = SliderGeometry::layout({c.lower, c.upper, c.width, c.height, c.knob}, c.value);
        EXPECT_DOUBLE_EQ(layout.knob_offset, c.offset) << c.name;
        EXPECT_DOUBLE_EQ(layout.bar_left_width, c.left) << c.name;
        EXPECT_DOUBLE_EQ(layout.bar_right_width, c.right) << c.name;
        EXPECT_DOUBLE_EQ(layout.bar_right_offset, c.right_offset) << c.name;
    }
}

// The inverse of the layout: a position on the slider becomes a value, limited to the bounds.
TEST(SliderDrag, PinsValuesPastEitherEndToTheBound) {
    // Position 100 is 100 - 10 = 90 past the knob's first centre, half of the travel of 180, so
    // the value is 10 + 0.5 * 10 = 15. A translation of 90 more reaches the far end and gives 20.
    const SliderGeometry::input_t slider{10, 20, 200, 20, std::nullopt};
    struct case_t {
        double start, translation, value;
    };
    // Travel 180; a drag's position is measured from the knob's centre.
    for (const auto& c : std::vector<case_t>{{10, 0, 10},
                                             {100, 0, 15},
                                             {100, 90, 20},
                                             {100, 500, 20},
                                             {100, -500, 10},
                                             {0, -1, 10},
                                             {190, 1, 20}})
        EXPECT_DOUBLE_EQ(SliderGeometry::value_at(slider, c.start, c.translation), c.value)
            << c.start << " + " << c.translation;
    // Without travel the value is the lower bound, never a division by zero.
    EXPECT_EQ(SliderGeometry::value_at({3, 3, 200, 20, std::nullopt}, 50, 10), 3);
    EXPECT_EQ(SliderGeometry::value_at({0, 1, 20, 20, std::nullopt}, 50, 10), 0);
    // A knob wider than the slider makes the travel 100 - 150 = -50. Dividing by it would give (60
    // - 75) / -50 = 0.3, which looks like a valid value, so a check for zero alone would not be
    // enough.
    EXPECT_EQ(SliderGeometry::value_at({0, 1, 100, 20, 150.0}, 50, 10), 0);
}

// The text is cut to eight characters first and loses its blanks afterwards. "ab cdefgh" is cut to
// "ab cdefg" and ends as the seven letters "ABCDEFG", so the h is lost and the code stays
// incomplete.
TEST(CustomerCodeField, KeepsEightUpperCaseCharactersWithoutBlanks) {
    struct case_t {
        const char* typed;
        const char* kept;
        bool complete;
    };
    for (const auto& c : std::vector<case_t>{{"ab cdefgh", "ABCDEFG", false},
                                             {"abcdefgh", "ABCDEFGH", true},
                                             {"abcdefghij", "ABCDEFGH", true},
                                             {"abcdefg", "ABCDEFG", false},
                                             {"  ab", "AB", false},
                                             {"", "", false},
                                             {"AB1 2", "AB12", false}}) {
        const QString kept = CustomerCode::filtered(c.typed);
        EXPECT_EQ(kept.toStdString(), c.kept) << c.typed;
        // Completeness is asked of the filtered text, not of what was typed: ten typed letters are
        // complete once they are cut to eight.
        EXPECT_EQ(CustomerCode::complete(kept), c.complete) << c.typed;
    }
}

// The path's elements as (type, x, y), rounded to a thousandth.
std::vector<std::string> elements(const QPainterPath& path) {
    std::vector<std::string> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        // A move to (10, 20) becomes "0:10000,20000" and a line is type 1. Rounding to whole
        // numbers lets paths be compared as exact strings despite small floating-point
        // differences.
        out.push_back(std::to_string(int(e.type)) + ":" + std::to_string(std::lround(e.x * 1000)) + "," +
                      std::to_string(std::lround(e.y * 1000)));
    }
    return out;
}

TEST(RoundedCornersMaskPath, RoundsTheListedCornersOnly) {
    const QRectF rect(10, 20, 100, 60);
    using C = RoundedCornersMask::RectangleCorners;

    // With no corner listed the path is one move and three lines. The fourth side has no element
    // of its own, since filling closes an open subpath.
    const QPainterPath none = RoundedCornersMask::path(rect, 8, {});
    EXPECT_EQ(elements(none), (std::vector<std::string>{"0:10000,20000", "1:110000,20000", "1:110000,80000",
                                                        "1:10000,80000"}));
    EXPECT_EQ(none.boundingRect(), rect);

    const QList<int> all = {C::TopLeft, C::TopRight, C::BottomLeft, C::BottomRight};
    QPainterPath rounded;
    // Qt's own rounded rectangle is the reference. Points are compared and not elements, because
    // the same outline can be built from different elements.
    rounded.addRoundedRect(rect, 8, 8);
    const QPainterPath four = RoundedCornersMask::path(rect, 8, all);
    EXPECT_EQ(four.boundingRect(), rect);
    // Same shape as a rounded rectangle: the same points inside and outside.
    for (double y = 19.5; y <= 80.5; y += 0.5)
        for (double x = 9.5; x <= 110.5; x += 0.5)
            ASSERT_EQ(four.contains(QPointF(x, y)), rounded.contains(QPointF(x, y))) << x << ", " << y;
    // The top-left arc has its centre at (18, 28). This point is 7 away on both axes, about 9.9 in
    // all, so it lies outside the radius of 8.
    EXPECT_FALSE(four.contains(QPointF(11, 21)));
    EXPECT_TRUE(four.contains(QPointF(60, 21)));

    // One corner rounded (the top right), listed twice.
    const QPainterPath once = RoundedCornersMask::path(rect, 8, {C::TopRight});
    // The list acts as a set: a repeated corner must not add a second arc.
    EXPECT_EQ(elements(RoundedCornersMask::path(rect, 8, {C::TopRight, C::TopRight})), elements(once));
    EXPECT_FALSE(once.contains(QPointF(109, 21)));
    // Half a unit inside a corner that was not listed. Rounding that corner by mistake would leave
    // the point outside.
    EXPECT_TRUE(once.contains(QPointF(10.5, 20.5)));
    EXPECT_TRUE(once.contains(QPointF(109.5, 79.5)));
    EXPECT_TRUE(once.contains(QPointF(10.5, 79.5)));
    // Starts at the top-left corner and runs clockwise on screen: the top edge comes first.
    EXPECT_EQ(elements(once)[0], "0:10000,20000");
    // The top edge stops one radius before the rounded corner, at 110 - 8 = 102.
    EXPECT_EQ(elements(once)[1], "1:102000,20000");
}

TEST(ProgressBarFill, IsTheValuesShareOfTheWidthWithinTheBar) {
    struct case_t {
        double value, width;
    };
    for (const auto& c : std::vector<case_t>{{0, 0}, {0.5, 100}, {1, 200}, {1.7, 200}, {-0.2, 0}, {NAN, 0}})
        EXPECT_DOUBLE_EQ(ProgressBar::fill_width(200, c.value), c.width) << c.value;
}

TEST(ProgressBarPaint, ColoursTheLeftHalfRedAtOneHalf) {
    ProgressBar bar;
    // The item is painted straight into an image without a window, so nothing else gives it a
    // size.
    bar.setSize(QSizeF(200, 8));
    bar.set_value(0.5);
    QImage image(200, 8, QImage::Format_ARGB32_Premultiplied);
    // White shows through wherever the bar paints nothing or only part of the colour, which the
    // track and corner checks depend on.
    image.fill(Qt::white);
    QPainter painter(&image);
    bar.paint(&painter);
    painter.end();
    EXPECT_EQ(QColor(image.pixel(50, 4)), Colors::Red());
    // Half of 200 puts the edge at 100, so x = 98 checks that the fill reaches almost up to it.
    EXPECT_EQ(QColor(image.pixel(98, 4)), Colors::Red());
    const QColor track(image.pixel(150, 4));
    // The track is a colour with red 142 laid over white at 30 percent: 255 - 0.3 * 113 = 221.1,
    // give or take rounding.
    EXPECT_NEAR(track.red(), 255 - 0.3 * (255 - 142), 2);
    // The corners are cut.
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::white));
}

// A step is a hundredth of the scroll distance, but at least 0.04 in size and with the sign kept:
// 10 gives 0.1, while 2.5 would give 0.025 and is raised to 0.04. Zero stays zero, so the minimum
// does not apply to it.
TEST(NumberPickerScroll, MovesAtLeastOneIncrementEitherWay) {
    struct case_t {
        double d, step;
    };
    for (const auto& c :
         std::vector<case_t>{{1, 0.04}, {10, 0.1}, {-1, -0.04}, {-10, -0.1}, {0, 0}, {2.5, 0.04}})
        EXPECT_NEAR(NumberPickerModel::scroll_step(c.d), c.step, 1e-9) << c.d;

    NumberPickerModel picker;
    // Set before the connection is made, so the starting value is not among the changes heard.
    picker.set_value(1.0f);
    std::vector<float> heard;
    QObject::connect(&picker, &NumberPickerModel::changed, [&](float value) { heard.push_back(value); });
    picker.scroll(0);
    EXPECT_TRUE(heard.empty()) << "no scroll, no change";
    picker.scroll(1);
    picker.scroll(10);
    picker.scroll(-1);
    picker.step(1);
    picker.step(-1);
    picker.edited("2.5");
    picker.edited("not a number");
    // Eight calls, six changes: the zero scroll and the text that is not a number emit nothing.
    // The size is asserted first because the loop indexes by the expected list.
    ASSERT_EQ(heard.size(), 6u);
    // Changes add up from 1.0: +0.04, +0.1, -0.04, then one step up and one down of 0.04 each, and
    // last the typed 2.5, which replaces the value.
    const std::vector<float> expected = {1.04f, 1.14f, 1.10f, 1.14f, 1.10f, 2.5f};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(heard[i], expected[i], 1e-5) << i;
    // The rejected text has not replaced the last good one.
    EXPECT_EQ(picker.text(), "2.5");
}

// A move counts once the pointer is a full point away from where it was pressed, and it goes on
// counting until the release.
TEST(TitleBarDragMove, StartsOncePerPressAfterAPointOfMovement) {
    TitleBarDrag drag;
    EXPECT_FALSE(drag.move(QPointF(5, 5), nullptr)) << "no press";
    drag.press(QPointF(10, 10));
    EXPECT_FALSE(drag.move(QPointF(10, 10), nullptr));
    // Half a point on both axes is about 0.71 in a straight line, still under the limit, although
    // the two add up to 1.
    EXPECT_FALSE(drag.move(QPointF(10.5, 10.5), nullptr));
    EXPECT_TRUE(drag.move(QPointF(11, 10), nullptr));
    // Later movement still reports true but starts nothing new, so the count stays at 1.
    EXPECT_TRUE(drag.move(QPointF(40, 10), nullptr));
    EXPECT_EQ(drag.moves_started(), 1);
    drag.release();
    EXPECT_FALSE(drag.moving());
    // A new press measures from its own point and allows another start. The count runs on across
    // presses.
    drag.press(QPointF(0, 0));
    EXPECT_TRUE(drag.move(QPointF(0, -1), nullptr));
    EXPECT_EQ(drag.moves_started(), 2);
}

} // namespace
