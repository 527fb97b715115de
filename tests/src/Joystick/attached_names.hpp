#pragma once

// The names of the devices a joystick service lists, oldest first.

#include "Joystick/JoystickService.hpp"

#include <string>
#include <vector>

namespace joystick_test {

inline std::vector<std::string> names(const JoystickService& service) {
    std::vector<std::string> list;
    for (const auto& device : *service.snapshot())
        list.push_back(device.name());
    return list;
}

} // namespace joystick_test
