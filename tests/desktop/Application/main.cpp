// Runs the tests under a Qt event loop, or, with "--forward SOCKET URL...", a later launch that
// hands its URLs to the first: exit 0 when handed over, 10 when it became the first itself, 2
// when neither worked.

#include "desktop/Application/SingleInstance.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--forward") == 0) {
        SingleInstance instance({QString::fromLocal8Bit(argv[2]), 3000});
        QStringList urls;
        for (int i = 3; i < argc; ++i)
            urls << QString::fromLocal8Bit(argv[i]);
        switch (instance.start(urls)) {
        case SingleInstance::Role::forwarded:
            return 0;
        case SingleInstance::Role::first:
            return 10;
        case SingleInstance::Role::failed:
            return 2;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
