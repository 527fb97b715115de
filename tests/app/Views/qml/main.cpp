// Qt Quick Test's main, with the views' fonts and types installed in each test's engine.

#include "app/Views/Views.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

class ViewsSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) { views::install(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(app_views_qml, ViewsSetup)

#include "main.moc"
