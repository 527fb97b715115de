// The screens' tests run on an X server of their own, drawn by Qt Quick's software renderer on
// the xcb platform: the screens need no Vulkan device of the client's, and the software driver's
// compiled code would leave its allocations to the leak checker without a library to name.

#include "support/xvfb.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char** argv) {
    vulkan_test::xvfb_t xvfb("1280x1024x24");
    xvfb.use();
    setenv("QT_QUICK_BACKEND", "software", 1);
    // The binary links the web engine, which brings up the software GL on the xcb platform: it
    // stays loaded, so that its frames still name it at exit.
    for (const char* library : {"libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
