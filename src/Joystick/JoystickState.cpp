/*
 * Builds a device's names and converts raw axis and hat reports into the common form the mappings
 * read. The conversions depend only on their arguments; the hat ones answer in the order up, down,
 * left, right.
 */
#include "Joystick/JoystickState.hpp"

#include <algorithm>
#include <cctype>

namespace {

using hat_t = JoystickState::hat_t;

// Rows by reported position: up, down, left, right.
constexpr std::array<hat_t, 10> eight_way{{{false, false, false, false},
                                           {true, false, false, false},
                                           {true, false, false, true},
                                           {false, false, false, true},
                                           {false, true, false, true},
                                           {false, true, false, false},
                                           {false, true, true, false},
                                           {false, false, true, false},
                                           {true, false, true, false},
                                           {false, false, false, false}}};
// The first and last rows are released, so a position one step off either end of the range reads
// as centred.
constexpr std::array<hat_t, 6> four_way{{{false, false, false, false},
                                         {true, false, false, false},
                                         {false, false, false, true},
                                         {false, true, false, false},
                                         {false, false, true, false},
                                         {false, false, false, false}}};

} // namespace

std::string JoystickState::name() const {
    return product + " #" + std::to_string(index);
}

// Call again after a change of product or index, or the stored text goes stale.
void JoystickState::updateLowerCaseName() {
    lowerCaseName = name();
    std::transform(lowerCaseName.begin(), lowerCaseName.end(), lowerCaseName.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
}

float JoystickState::axisMagnitude(double value, double minimum, double maximum) {
    if (!(maximum != minimum))
        return 0.0f;
    // With a range of 0 to 255, 0 gives -1, 255 gives 1 and 64 about -0.5. Values outside the
    // range are not clamped.
    return float(2.0 * (value - minimum) / (maximum - minimum) - 1.0);
}

JoystickState::hat_t JoystickState::hatFromPosition(int value, int logical_maximum) {
    // Widened so that the shift below cannot overflow. Value 2 with maximum 7 becomes 3 with
    // maximum 8, the row for right.
    long long v = value;
    long long m = logical_maximum;
    if (m % 2 != 0) {
        ++m;
        ++v;
    }
    if (m == 8)
        return v >= 0 && v < (long long)eight_way.size() ? eight_way[std::size_t(v)] : hat_t{};
    return v >= 0 && v < (long long)four_way.size() ? four_way[std::size_t(v)] : hat_t{};
}

JoystickState::hat_t JoystickState::hatFromBits(std::uint8_t bits) {
    // Bits and array differ in order: 6, which is right and down, gives false, true, false, true.
    return {(bits & 1) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 2) != 0};
}
