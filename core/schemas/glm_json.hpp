#pragma once

// The one JSON form of vectors and 3x3 matrices: flat arrays, matrices column by column; read
// also nested ([[x, y, z]], matrices as rows).

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <nlohmann/json_fwd.hpp>

namespace glm {

void from_json(const nlohmann::json& j, glm::vec2& target);
void from_json(const nlohmann::json& j, glm::vec3& target);
void from_json(const nlohmann::json& j, glm::vec4& target);
void from_json(const nlohmann::json& j, glm::mat3& target);

void to_json(nlohmann::json& j, const glm::vec2& value);
void to_json(nlohmann::json& j, const glm::vec3& value);
void to_json(nlohmann::json& j, const glm::vec4& value);
void to_json(nlohmann::json& j, const glm::mat3& value);

} // namespace glm
