#pragma once

// The external screens as the main menu lists them, and switching one on or off. The
// external-monitor registry implements it beside its mirroring targets. Main thread only.

#include <QString>
#include <QVector>
#include <QtGlobal>

struct ExternalMonitorInfo {
    QString name;
    // Stable for one screen across connections.
    qint64 tag = 0;
    bool enabled = false;
    bool operator==(const ExternalMonitorInfo&) const = default;
};

class ExternalMonitorScreens {
public:
    virtual ~ExternalMonitorScreens() = default;

    // One per connected extra screen, in the order the menu shows them.
    virtual QVector<ExternalMonitorInfo> getMonitorInfos() const = 0;
    // A tag no screen has is ignored.
    virtual void setScreenEnabled(bool enabled, qint64 tag) = 0;
};
