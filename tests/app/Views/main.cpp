// A Qt Gui application on the offscreen platform, with the views' fonts and types installed, for
// the views' models and painted items.

#include "app/Views/Views.hpp"

#include <QGuiApplication>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    views::install(engine);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
