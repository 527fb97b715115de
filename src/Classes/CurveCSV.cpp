/*
 * Turns curves into semicolon-separated text and reads such text back into curves. Writing walks
 * the point indexes up to the longest curve's length and puts the curves side by side in each row,
 * so a shorter curve leaves its cells empty. Reading cuts the text into lines and cells and lets a
 * row add a point to each curve whose first three cells are filled. Both directions rest on the
 * same cell order (time, x, y, distance, speed), so a change to it has to be made in both.
 */
#include "Classes/CurveCSV.hpp"

#include "utils/log.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// std::to_chars ignores the locale, which Qt sets from the environment.
void append_number(std::string& out, float value) {
    // The largest float has 39 digits before the point; with a sign, the point and three decimals
    // that is 44 characters, so the buffer suffices.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (error == std::errc())
        out.append(buffer, end);
}

void append_int(std::string& out, std::size_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error == std::errc())
        out.append(buffer, end);
}

// The pieces between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // The pieces are views into the text, which must outlive them. "a;b;" gives "a", "b" and an
    // empty piece; a text without the separator gives itself as the one piece.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Every cell is followed by ";", and the last one of a line gives way to the line's end.
void end_line(std::string& out) {
    // Needs a non-empty string whose last character is a separator, which curvesToCSV ensures by
    // returning early when there are no curves.
    out.back() = '\n';
}

} // namespace

std::string curvesToCSV(const std::vector<Curve>& curves) {
    std::string out;
    if (curves.empty())
        return out;
    static constexpr const char* columns[] = {"_TIME;", "_X;", "_Y;", "_DIST;", "_SPEED;"};
    std::size_t rows = 0;
    for (std::size_t k = 0; k < curves.size(); ++k) {
        for (const char* column : columns) {
            out += "CURVE_";
            append_int(out, k + 1);
            out += column;
        }
        rows = std::max(rows, curves[k].points.size());
    }
    end_line(out);
    for (std::size_t r = 0; r < rows; ++r) {
        for (const Curve& curve : curves) {
            if (r >= curve.points.size()) {
                out += ";;;;;";
                continue;
            }
            const PointOnCurve& p = curve.points[r];
            for (const float value : {p.time, p.x, p.y, p.distance}) {
                append_number(out, value);
                out += ';';
            }
            // No speed is -1 in the value, which must not reach the file as a number.
            if (r > 0 && p.speed >= 0)
                append_number(out, p.speed);
            out += ';';
        }
        end_line(out);
    }
    return out;
}

std::vector<Curve> parseCurvesCSV(std::string_view text) {
    std::vector<Curve> curves;
    if (text.empty())
        return curves;
    const auto lines = split(text, '\n');
    // A header that ends in "\n" splits into two lines, the second empty, and gives its curves
    // without points; one without a line end gives no curves.
    if (lines.size() < 2)
        return curves;
    std::size_t columns = 0;
    for (const auto cell : split(lines[0], ';'))
        columns += cell.empty() ? 0 : 1;
    if (columns % NUM_DATA_FIELDS_PER_CURVE != 0) {
        korvane::log_message("Number of columns is not a multiple of NUM_DATA_FIELDS_PER_CURVE");
        return curves;
    }
    curves.resize(columns / NUM_DATA_FIELDS_PER_CURVE);
    for (Curve& curve : curves)
        curve.isDone = true;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        if (lines[l].empty())
            continue;
        const auto cells = split(lines[l], ';');
        // Past the end of a short row cells read as empty, so the curves there get no point from
        // it.
        const auto cell = [&](std::size_t i) { return i < cells.size() ? cells[i] : std::string_view(); };
        for (std::size_t j = 0; j < curves.size(); ++j) {
            const std::size_t first = j * NUM_DATA_FIELDS_PER_CURVE;
            const auto time = cell(first), x = cell(first + 1), y = cell(first + 2);
            if (time.empty() || x.empty() || y.empty())
                continue;
            const auto speed = cell(first + 4);
            // Values are placed by position, and a point starts with x and y where the cells start
            // with time.
            curves[j].points.push_back({readCSVNumber(x), readCSVNumber(y), readCSVNumber(time),
                                        readCSVNumber(cell(first + 3)),
                                        speed.empty() ? 0.0f : readCSVNumber(speed)});
        }
    }
    return curves;
}

float readCSVNumber(std::string_view cell) {
    std::size_t i = 0;
    while (i < cell.size() && is_blank(cell[i]))
        ++i;
    bool negative = false;
    if (i < cell.size() && (cell[i] == '+' || cell[i] == '-'))
        negative = cell[i++] == '-';
    // std::from_chars takes neither blanks nor "+", so it is handed only the stretch from here to
    // where the scan stops, and the sign is put on at the end.
    const std::size_t start = i;
    // Where the value's first significant digit lies, in powers of ten, to tell an overflow from
    // an underflow.
    long magnitude = 0;
    bool significant = false;
    std::size_t digits = 0;
    // Traced: "123.4" ends with magnitude 3, "0.004" with -2.
    for (; i < cell.size() && is_digit(cell[i]); ++i, ++digits) {
        significant |= cell[i] != '0';
        magnitude += significant ? 1 : 0;
    }
    if (i < cell.size() && cell[i] == '.') {
        ++i;
        for (; i < cell.size() && is_digit(cell[i]); ++i, ++digits) {
            if (!significant && cell[i] == '0')
                --magnitude;
            significant |= cell[i] != '0';
        }
    }
    if (digits == 0)
        return 0.0f;
    if (i < cell.size() && (cell[i] == 'e' || cell[i] == 'E')) {
        std::size_t e = i + 1;
        bool negative_exponent = false;
        if (e < cell.size() && (cell[e] == '+' || cell[e] == '-'))
            negative_exponent = cell[e++] == '-';
        // An "e" without digits behind it is left out of the number: "2e+" reads as 2.
        if (e < cell.size() && is_digit(cell[e])) {
            // The cap keeps a long run of exponent digits from overflowing.
            long exponent = 0;
            for (; e < cell.size() && is_digit(cell[e]); ++e)
                exponent = std::min(exponent * 10 + (cell[e] - '0'), 100000L);
            magnitude += negative_exponent ? -exponent : exponent;
            i = e;
        }
    }
    float value = 0;
    const auto [end, error] = std::from_chars(cell.data() + start, cell.data() + i, value);
    // Too large and too small give the same error, so the magnitude decides: "1e39" has 40 and
    // becomes infinity, "1e-50" has -49 and becomes 0.
    if (error == std::errc::result_out_of_range)
        value = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    else if (error != std::errc() || end != cell.data() + i)
        value = 0;
    return negative ? -value : value;
}
