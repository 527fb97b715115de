#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C) as a Qt signal on the thread that made
// this object: the handler only writes the signal's number into a pipe, which a socket notifier
// watches. One object per process; its end gives the signals their earlier dispositions back.

#include <QObject>

#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signal);

private:
    void on_readable();

    int _read_fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
};
