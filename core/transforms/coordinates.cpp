/*
 * Prints coordinate systems and points for traces and logs. The point types derived from glm
 * vectors bind to the vec2 and vec3 overloads, so they print without their space's name. An
 * undescribed enum value prints as "invalid".
 */
#include "coordinates.hpp"

#include <boost/describe/enum_to_string.hpp>

#include <ostream>

namespace korvane::coordinates {

std::string to_string(coordinate_system_t system) {
    return boost::describe::enum_to_string(system, "invalid");
}

std::ostream& operator<<(std::ostream& out, coordinate_system_t system) {
    return out << to_string(system);
}

std::ostream& operator<<(std::ostream& out, const glm::vec2& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, const glm::vec3& p) {
    return out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

std::ostream& operator<<(std::ostream& out, const subtex_coord& p) {
    return out << p.camera << ": " << p.point;
}

} // namespace korvane::coordinates
