// Qt Quick Test's main over the tst_*.qml files of this folder.

#include "views_setup.hpp"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(app_views_qml, ViewsSetup)
