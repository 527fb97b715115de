/*
 * Checks the text form of curves in both directions: `curvesToCSV` writes it, `parseCurvesCSV`
 * reads it, and `readCSVNumber` turns a single cell into a number. A curve takes five columns, in
 * the order time, x, y, distance, speed, and a written row holds the points of one index across
 * the curves. Tables of cases pin down each function, and the last test chains writer and reader.
 * The two are not exact mirrors: a speed of -1 is written as an empty cell, and an empty speed
 * cell reads as 0.
 */
#include "Classes/CurveCSV.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace curve_csv_tests {

using points_t = std::vector<PointOnCurve>;

// Points are listed as x, y, time, distance, speed, which is not the column order: {3, -2.25, 0.5,
// 1.5, 3} is written as 0.500;3.000;-2.250;1.500;3.000.
Curve curve(points_t points, bool done = true) {
    Curve made;
    made.isDone = done;
    made.points = std::move(points);
    return made;
}

// Three points as the curve shape states them: no speed for the first.
const points_t three{{1.5f, -2.25f, 0.0f, 0.0f, -1.0f},
                     {3.0f, -2.25f, 0.5f, 1.5f, 3.0f},
                     {3.0f, 12.3456f, 1.25f, 16.0f, 19.3333f}};

TEST(CurveCSV, WritesTheHeaderAndOneRowPerPointIndex) {
    struct case_t {
        const char* name;
        std::vector<Curve> curves;
        std::string text;
    };
    // Semicolons separate cells and do not end them, so a row of two curves has nine. Where the
    // second curve has run out, the five after the last speed are one separator before its cells
    // and four between them. A row that ends in ";" has an empty last speed.
    const std::vector<case_t> cases{
        {"one curve of three points: four lines, the first row without a speed",
         {curve(three)},
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED\n"
         "0.000;1.500;-2.250;0.000;\n"
         "0.500;3.000;-2.250;1.500;3.000\n"
         "1.250;3.000;12.346;16.000;19.333\n"},
        {"curves of 3 and 1 points: the second curve's later rows are five empty cells",
         {curve(three), curve({{7.0f, 8.0f, 0.0f, 0.0f, -1.0f}})},
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED;"
         "CURVE_2_TIME;CURVE_2_X;CURVE_2_Y;CURVE_2_DIST;CURVE_2_SPEED\n"
         "0.000;1.500;-2.250;0.000;;0.000;7.000;8.000;0.000;\n"
         "0.500;3.000;-2.250;1.500;3.000;;;;;\n"
         "1.250;3.000;12.346;16.000;19.333;;;;;\n"},
        {"a shorter first curve: empty cells before the second curve's",
         {curve({{7.0f, 8.0f, 0.0f, 0.0f, -1.0f}}), curve({{1, 2, 0, 0, -1}, {4, 2, 1, 3, 3}})},
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED;"
         "CURVE_2_TIME;CURVE_2_X;CURVE_2_Y;CURVE_2_DIST;CURVE_2_SPEED\n"
         "0.000;7.000;8.000;0.000;;0.000;1.000;2.000;0.000;\n"
         ";;;;;1.000;4.000;2.000;3.000;3.000\n"},
        {"a later point without a speed: an empty cell, not -1",
         {curve({{0, 0, 0, 0, -1}, {1, 0, 0, 1, -1}})},
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED\n"
         "0.000;0.000;0.000;0.000;\n"
         "0.000;1.000;0.000;1.000;\n"},
        {"a curve without points: the header alone",
         {curve({})},
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED\n"},
        {"no curves: no text", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(curvesToCSV(c.curves), c.text) << c.name;
}

// Columns count by position and the header's names are not looked at: "a;;b;c;;d;e" has five
// non-empty cells and so makes one curve. A point needs its time, x and y cells; distance and
// speed may be missing. In the row 1;2;3;4;5;6;7 the second curve has time 6 and x 7 but no y, so
// it gains no point.
TEST(CurveCSV, ReadsPointsByTheHeadersColumns) {
    const std::string header = "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED;"
                               "CURVE_2_TIME;CURVE_2_X;CURVE_2_Y;CURVE_2_DIST;CURVE_2_SPEED\n";
    struct case_t {
        const char* name;
        std::string text;
        std::vector<points_t> curves;
        bool logged = false;
    };
    // An expected {} means no curves at all, while {{}} means one curve without points. The line
    // end after the header makes the difference: "T;X;Y;D;S" gives the first, the same text with
    // "\n" the second.
    const std::vector<case_t> cases{
        {"an exported file",
         header + "0.000;1.5;2;0.000;;0;7;8;0;\n0.5;3;2;1.5;3;;;;;\n",
         {{{1.5f, 2, 0, 0, 0}, {3, 2, 0.5f, 1.5f, 3}}, {{7, 8, 0, 0, 0}}}},
        {"a row whose cells for curve 2 are empty adds only to curve 1",
         header + "1;2;3;4;5;;;;;\n",
         {{{2, 3, 1, 4, 5}}, {}}},
        {"a row shorter than the header: the missing cells are empty",
         header + "1;2;3;4;5;6;7\n1;2\n",
         {{{2, 3, 1, 4, 5}}, {}}},
        {"a row missing only the last cells: distance and speed read 0",
         header + "1;2;3;4;5;6;7;8\n",
         {{{2, 3, 1, 4, 5}}, {{7, 8, 6, 0, 0}}}},
        {"an empty time, x or y cell adds no point", header + ";2;3;4;5;6;;8;9;1\n", {{}, {}}},
        {"a header ending in \";\" counts its non-empty cells",
         "CURVE_1_TIME;CURVE_1_X;CURVE_1_Y;CURVE_1_DIST;CURVE_1_SPEED;\n1;2;3;4;5\n",
         {{{2, 3, 1, 4, 5}}}},
        {"empty header cells are dropped anywhere", "a;;b;c;;d;e\n1;2;3;4;5\n", {{{2, 3, 1, 4, 5}}}},
        {"lines ending in \"\\r\\n\": the \"\\r\" is ignored in the last cell",
         "T;X;Y;D;S\r\n0.000;1.000;2.000;0.000;\r\n1.000;4.000;2.000;3.000;3.000\r\n",
         {{{1, 2, 0, 0, 0}, {4, 2, 1, 3, 3}}}},
        {"empty lines are skipped", "T;X;Y;D;S\n\n1;2;3;4;5\n\n", {{{2, 3, 1, 4, 5}}}},
        {"cells that are not numbers read 0", "T;X;Y;D;S\nnan;inf;0x10;-;e5\n", {{{0, 0, 0, 0, 0}}}},
        {"a header of seven cells: nothing, and a log line", "a;b;c;d;e;f;g\n1;2;3;4;5;6;7\n", {}, true},
        {"a header alone without a line after it: nothing", "T;X;Y;D;S", {}},
        {"a header with a line end and no rows: empty curves", "T;X;Y;D;S\n", {{}}},
        {"no text", "", {}},
    };
    for (const auto& c : cases) {
        // The capture surrounds a single parse, so a message is matched to the case that caused
        // it. It has to be closed before the next round, as gtest allows one stderr capture at a
        // time.
        testing::internal::CaptureStderr();
        const auto curves = parseCurvesCSV(c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        // Works both ways: the message must appear for the seven-cell header and must be absent in
        // the other cases.
        EXPECT_EQ(log.find("Number of columns is not a multiple of NUM_DATA_FIELDS_PER_CURVE") !=
                      std::string::npos,
                  c.logged)
            << c.name << ": " << log;
        // Stops the test on a mismatch, because the loops below index both lists by the parsed
        // sizes.
        ASSERT_EQ(curves.size(), c.curves.size()) << c.name;
        for (std::size_t j = 0; j < curves.size(); ++j) {
            // The text has no column for this flag; the reader sets it on each curve.
            EXPECT_TRUE(curves[j].isDone) << c.name;
            ASSERT_EQ(curves[j].points.size(), c.curves[j].size()) << c.name << ", curve " << j;
            for (std::size_t i = 0; i < curves[j].points.size(); ++i) {
                const PointOnCurve &got = curves[j].points[i], &want = c.curves[j][i];
                // Exact comparison is sound here because the table's values, such as 1.5 and 0.5,
                // have exact binary forms.
                EXPECT_EQ(got.time, want.time) << c.name << ", curve " << j << " point " << i;
                EXPECT_EQ(got.x, want.x) << c.name << ", curve " << j << " point " << i;
                EXPECT_EQ(got.y, want.y) << c.name << ", curve " << j << " point " << i;
                EXPECT_EQ(got.distance, want.distance) << c.name << ", curve " << j << " point " << i;
                EXPECT_EQ(got.speed, want.speed) << c.name << ", curve " << j << " point " << i;
            }
        }
    }
}

// Reading stops at the first character that cannot continue the number: "1,5" gives 1 and "0x1p3"
// gives 0. An exponent counts only with digits, so "3e+" is 3 while "-.25e1" is -2.5.
TEST(CurveCSV, ReadsTheLeadingDecimalNumberOfACell) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct case_t {
        const char* cell;
        float value;
    };
    // The words inf and nan read as 0, yet a number too large for a float becomes infinity with
    // its sign, as "1e39" does. One too small, such as "1e-50", becomes 0.
    const std::vector<case_t> cases{
        {"12.5", 12.5f}, {"  -3.25", -3.25f}, {"+2", 2.0f},      {"\t7", 7.0f},
        {".5", 0.5f},    {"5.", 5.0f},        {"-.25e1", -2.5f}, {"1.5e2xyz", 150.0f},
        {"2E-1", 0.2f},  {"3e", 3.0f},        {"3e+", 3.0f},     {"4.000\r", 4.0f},
        {"1,5", 1.0f},   {"0x1p3", 0.0f},     {"inf", 0.0f},     {"-nan", 0.0f},
        {"", 0.0f},      {"-", 0.0f},         {".", 0.0f},       {"e3", 0.0f},
        {"1e39", inf},   {"-1e400", -inf},    {"1e-50", 0.0f},   {"0.0000001e-40", 0.0f},
        {"- 1", 0.0f},   {"1 2", 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readCSVNumber(c.cell), c.value) << '"' << c.cell << '"';
}

// The tolerance 5e-4 is half a unit of the third decimal, the most that rounding can move a value.
// 12.3456 comes back as 12.346, off by 0.0004, and 20.0005 lies right at the edge.
TEST(CurveCSV, ReadingWhatWasWrittenGivesTheSamePointsToThreeDecimals) {
    const std::vector<Curve> written{curve(three),
                                     curve({{-40.125f, 20.0005f, 0, 0, -1}, {-40, 20, 0.04f, 0.2f, 5}})};
    const auto read = parseCurvesCSV(curvesToCSV(written));
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t j = 0; j < read.size(); ++j) {
        ASSERT_EQ(read[j].points.size(), written[j].points.size());
        for (std::size_t i = 0; i < read[j].points.size(); ++i) {
            const PointOnCurve &got = read[j].points[i], &want = written[j].points[i];
            EXPECT_NEAR(got.time, want.time, 5e-4f);
            EXPECT_NEAR(got.x, want.x, 5e-4f);
            EXPECT_NEAR(got.y, want.y, 5e-4f);
            EXPECT_NEAR(got.distance, want.distance, 5e-4f);
            // No speed comes back as 0.
            EXPECT_NEAR(got.speed, i == 0 ? 0.0f : want.speed, 5e-4f);
        }
    }
}

} // namespace curve_csv_tests
