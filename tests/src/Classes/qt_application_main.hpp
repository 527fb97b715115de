#pragma once

// The main of a test binary whose code needs a Qt event loop on the main thread: included by
// exactly one source of the binary, in place of GoogleTest's own main.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
