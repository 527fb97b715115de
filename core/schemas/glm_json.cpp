/*
 * Reads and writes glm vectors and 3x3 matrices as JSON arrays. The public overloads for vectors
 * forward to two templates sized by N, while the matrix has its own pair. Readers check the shape
 * first and fill a local result, so a failed read leaves the target untouched.
 */
#include "schemas/glm_json.hpp"

#include "utils/contracts.hpp"

#include <nlohmann/json.hpp>

namespace {

struct vec_messages {
    const char* not_array;
    const char* nested;
    const char* flat;
};

// Chosen at compile time; an N other than 2 or 3 gets the vec4 texts.
template <int N> constexpr vec_messages messages_for() {
    if constexpr (N == 2) {
        return {"vec2 must be serialized as array", "vec2 as nested array must be row vector",
                "vec2 as flat array must have 2 elements"};
    } else if constexpr (N == 3) {
        return {"vec3 must be serialized as array", "vec3 as nested array must be row vector",
                "vec3 as flat array must have 3 elements"};
    } else {
        return {"vec4 must be serialized as array", "vec4 as nested array must be row vector",
                "vec4 as flat array must have 4 elements"};
    }
}

template <int N> void read_vec(const nlohmann::json& j, glm::vec<N, float>& target) {
    constexpr vec_messages m = messages_for<N>();
    korvane::require_soft(j.is_array(), m.not_array);
    const nlohmann::json* components = &j;
    // The emptiness test must come before front(). An empty array therefore takes the flat branch
    // and fails its size check.
    if (!j.empty() && j.front().is_array()) {
        // [[1, 2, 3]] passes for N = 3, but the column form [[1], [2], [3]] fails because its
        // outer size is 3.
        korvane::require_soft(j.size() == 1 && j.front().size() == N, m.nested);
        components = &j.front();
    } else {
        korvane::require_soft(j.size() == N, m.flat);
    }
    glm::vec<N, float> result;
    for (int i = 0; i < N; ++i) {
        result[i] = (*components)[static_cast<std::size_t>(i)].get<float>();
    }
    target = result;
}

template <int N> void write_vec(nlohmann::json& j, const glm::vec<N, float>& value) {
    nlohmann::json array = nlohmann::json::array();
    for (int i = 0; i < N; ++i) {
        array.push_back(static_cast<double>(value[i]));
    }
    j = std::move(array);
}

} // namespace

namespace glm {

void from_json(const nlohmann::json& j, glm::vec2& target) {
    read_vec<2>(j, target);
}
void from_json(const nlohmann::json& j, glm::vec3& target) {
    read_vec<3>(j, target);
}
void from_json(const nlohmann::json& j, glm::vec4& target) {
    read_vec<4>(j, target);
}

void from_json(const nlohmann::json& j, glm::mat3& target) {
    korvane::require_soft(j.is_array(), "mat3 must be serialized as array");
    glm::mat3 result;
    if (!j.empty() && j.front().is_array()) {
        korvane::require_soft(j.size() == 3, "nested mat3 must have 3 rows");
        // All rows are measured before any element is read, so a short row gets this message and
        // not an index error.
        for (const auto& row : j) {
            korvane::require_soft(row.size() == 3, "row nested mat3 must have 3 elements");
        }
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                // glm indexes a matrix as [column][row], while the nested form lists rows, hence
                // the swap. In [[1,2,3],[4,5,6],[7,8,9]] the 2 at r = 0, c = 1 lands in
                // result[1][0].
                result[static_cast<int>(c)][static_cast<int>(r)] = j[r].at(c).get<float>();
            }
        }
    } else {
        korvane::require_soft(j.size() == 9, "mat3 must be serialized as 9 element array");
        for (std::size_t i = 0; i < 9; ++i) {
            // The flat form runs down the columns: i = 5 goes to column 1, row 2. The same nine
            // numbers in order thus give the transpose of the nested form.
            result[static_cast<int>(i / 3)][static_cast<int>(i % 3)] = j[i].get<float>();
        }
    }
    target = result;
}

void to_json(nlohmann::json& j, const glm::vec2& value) {
    write_vec<2>(j, value);
}
void to_json(nlohmann::json& j, const glm::vec3& value) {
    write_vec<3>(j, value);
}
void to_json(nlohmann::json& j, const glm::vec4& value) {
    write_vec<4>(j, value);
}

void to_json(nlohmann::json& j, const glm::mat3& value) {
    nlohmann::json array = nlohmann::json::array();
    // The column loop must stay outermost to match the flat reader, so that a written matrix reads
    // back unchanged.
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            array.push_back(static_cast<double>(value[c][r]));
        }
    }
    j = std::move(array);
}

} // namespace glm
