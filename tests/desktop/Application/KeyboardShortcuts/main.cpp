// Runs the tests in a Qt GUI application on the offscreen platform: the notification centre
// delivers through its event loop, and the hot keys off X11 filter its key events.

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
