#include "support/qt_web_main.hpp"
