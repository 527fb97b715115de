#pragma once

// The build's short demo site (tools/make_demo_site), made on first use by the build's generator
// when the ctest fixture has not made it yet; both wait for each other through its lock.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvane::test {

inline const std::filesystem::path& short_demo_site() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path build = std::filesystem::path(KORVANE_SITE_FIXTURES_DIR).parent_path();
        const std::filesystem::path site = build / "demo_site_short";
        const std::string command = std::string(KORVANE_SOURCE_DIR) + "/tools/make_demo_site/ensure-data '" +
                                    (build / "tools/make_demo_site/make_demo_site").string() + "' '" +
                                    site.string() + "' --short >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("could not make the demo site: " + command);
        return site;
    }();
    return dir;
}

} // namespace korvane::test
