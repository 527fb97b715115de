#pragma once

// The short demo site of this build folder and its files.

#include "schemas/view.hpp"
#include "support/demo_site.hpp"
#include "transforms/load_perspective.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace demo_site_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path generator() {
    return fs::path(KORVANE_SITE_FIXTURES_DIR).parent_path() / "tools/make_demo_site/make_demo_site";
}

inline const fs::path& demo_dir() {
    return korvane::test::short_demo_site();
}

inline json read(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return json::parse(in);
}

inline const json& demo() {
    static const json summary = read(demo_dir() / "demo.json");
    return summary;
}

// An API document's payload, out of the envelope the service answers in.
inline json payload(const fs::path& path) {
    const json document = read(path);
    if (document.at("_meta").at("status") != "SUCCESS")
        throw std::runtime_error(path.string() + " is no successful answer");
    return document.at("json");
}

inline json api(const std::string& path) {
    return payload(demo_dir() / "api" / "v2" / (path + ".json"));
}

inline fs::path segment(const std::string& name) {
    return demo_dir() / "segments" / demo().at("recording_id").get<std::string>() / name;
}

// A data stream's segment file: <stream>_NNN.json.
inline fs::path data_segment(const std::string& stream, int index) {
    char name[160];
    std::snprintf(name, sizeof name, "%s_%03d.json", stream.c_str(), index);
    return segment(name);
}

// A view of the site as the view loader reads it.
inline korvane::schemas::view_t view(const std::string& key) {
    return api("views/" + demo().at(key).get<std::string>()).get<korvane::schemas::view_t>();
}

inline Coordinates::PlayerViewTransform loaded(const korvane::schemas::view_t& v) {
    const std::size_t n = v.streams.size();
    return korvane::load_perspective(v, std::nullopt,
                                     std::vector<std::optional<korvane::schemas::stream_base_t::rot90_t>>(n),
                                     std::vector<bool>(n, false));
}

} // namespace demo_site_test
