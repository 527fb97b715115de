#include "src/Classes/qt_application_main.hpp"
