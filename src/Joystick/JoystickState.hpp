#pragma once

// One attached joystick as its controllers read it: its identity and the current state of its
// inputs, independent of where the values came from. Copied whole into each published snapshot.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct JoystickState {
    // A hat's four directions, in this order.
    using hat_t = std::array<bool, 4>;
    enum hat_direction_t : std::size_t { up = 0, down = 1, left = 2, right = 3 };

    std::string product;
    int vendorId = 0;
    int productId = 0;
    // From 1; raised past every attached device that already bears the same name.
    int index = 1;
    // Whether each button is held.
    std::vector<bool> buttons;
    // Each axis from -1 to 1.
    std::vector<float> axes;
    // The first hat's directions, when the device has a hat.
    std::optional<hat_t> hat;

    // The name in lower case, as the mappings are chosen by; kept by whoever sets the name, so
    // that a poll builds no text. Empty: made from name() when asked.
    std::string lowerCaseName;

    // The product name, " #" and the index.
    std::string name() const;
    // Sets lowerCaseName from the product name and index.
    void updateLowerCaseName();

    // A raw value between the axis's minimum and maximum as -1 to 1; an axis whose minimum is
    // its maximum reads 0.
    static float axisMagnitude(double value, double minimum, double maximum);
    // A hat that reports one position of its logical range: zero-based hats (odd maximum) count
    // from 1 after a shift, eight-way hats use the eight-way table, others the four-way one; a
    // position off the table releases all four directions.
    static hat_t hatFromPosition(int value, int logical_maximum);
    // A hat reported as direction bits: 1 up, 2 right, 4 down, 8 left.
    static hat_t hatFromBits(std::uint8_t bits);

    friend bool operator==(const JoystickState&, const JoystickState&) = default;
};
