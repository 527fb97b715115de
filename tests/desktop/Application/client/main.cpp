// The tests run on an X server of their own, large enough for the client's centred 1920 × 1080
// window, with a Qt application on it for the grabs.

#include "support/xvfb.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    vulkan_test::xvfb_t xvfb("2560x1440x24");
    xvfb.use();
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
