// X screen 1 stands for an extra monitor of the external-monitor tests.
#define KORVANE_XVFB_SECOND_SCREEN "320x180x24"
#include "support/qt_vulkan_main.hpp"
