#pragma once

// The main of a test binary whose Qt Quick windows show web pages (qt_vulkan_main.hpp's, with
// the web engine set up first). Included by exactly one source of the binary. The engine's
// renderer runs as root only without its sandbox; its page store goes to a folder of the test
// process.

#include "app/Classes/WebToNativeViewController.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace qt_web_test {

inline const std::filesystem::path& home() {
    static const auto path =
        std::filesystem::temp_directory_path() / ("korvane-web-" + std::to_string(::getpid()));
    return path;
}

inline void before_application() {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    const auto& home = qt_web_test::home();
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(qt_web_test::home(), ignored);
    });
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    // The engine's software GL stays loaded, so that its frames still name it at exit.
    for (const char* library : {"libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    WebToNativeViewController::initializeWebEngine();
}

} // namespace qt_web_test

// The engine frees some of its objects with another size than they were made with.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

#define KORVANE_BEFORE_APPLICATION qt_web_test::before_application
#include "support/qt_vulkan_main.hpp"
