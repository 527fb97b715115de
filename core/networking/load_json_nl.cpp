/*
 * Parses JSON from a file or from bytes in memory; the file form can also strip an outer "json"
 * member and names the path in its errors.
 */
#include "networking/load_json_nl.hpp"

#include "networking/char_array_stream.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane {

nlohmann::json load_json_nl(const std::filesystem::path& path, bool unwrap) {
    std::error_code error;
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // so it is reported like a missing file.
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("no such file  '" + path.string() + "'");
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open the file");
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad())
            throw std::runtime_error("cannot read the file");
        auto json = nlohmann::json::parse(text);
        // {"json": [1, 2]} comes back as [1, 2]; an object without that key is returned whole.
        if (unwrap && json.is_object() && json.contains("json")) {
            nlohmann::json inner = std::move(json["json"]);
            return inner;
        }
        return json;
    } catch (const std::exception& e) {
        throw std::runtime_error("error loading '" + path.string() + "': " + e.what());
    }
}

nlohmann::json load_json_nl(const char* data, std::size_t length) {
    char_array_stream_t in(data, length);
    nlohmann::json json;
    in >> json;
    return json;
}

} // namespace korvane
