#include "support/qt_vulkan_main.hpp"
