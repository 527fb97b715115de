#pragma once

// Installs the views' fonts and types in each Qt Quick Test engine.

#include "app/Views/Views.hpp"

#include <QObject>
#include <QQmlEngine>

class ViewsSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) { views::install(*engine); }
};
