// Runs the tests, or one child of the log capture tests.

#include "log_capture_child.hpp"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--log-capture-child") == 0)
        return run_log_capture_child(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
