#pragma once

// The text of the curve files: a header naming five columns per curve ("CURVE_1_TIME" ...
// "CURVE_1_SPEED"), then a row per point index, cells separated by ";", no quoting, "\n" after
// every line. Numbers are written and read the same way whatever the process's locale.

#include "Classes/Curve.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t NUM_DATA_FIELDS_PER_CURVE = 5;

// Cells in fixed notation with three decimals; a point without a speed (the first point of each
// curve among them) has an empty speed cell, and a curve without a point of that row five empty
// cells. No curves: no text.
std::string curvesToCSV(const std::vector<Curve>& curves);

// Curves from the text, each finished. A row adds a point to a curve when its time, x and y cells
// are not empty; an empty speed cell reads as 0. A header whose non-empty cells are not a
// multiple of five columns is logged and gives no curves.
std::vector<Curve> parseCurvesCSV(std::string_view text);

// The cell's leading decimal number (blanks, a sign, digits with an optional point, an optional
// exponent), the rest ignored; 0 without one. No infinities, NaNs or hexadecimal forms; a number
// too large for a float reads as an infinity of its sign.
float readCSVNumber(std::string_view cell);
