// Runs the tests in a Qt application on an X server of their own.

#include "support/xvfb.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    vulkan_test::xvfb_t xvfb;
    xvfb.use();
    int result = 0;
    {
        QGuiApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
