#pragma once

// One client per user: the first launch listens on a local socket private to the user (under
// XDG_RUNTIME_DIR); a later launch hands its URLs to it and ends. The decision is made under a
// lock file, so two launches at once never both become the first, nor remove each other's socket.
//
// A connection carries UTF-8 lines, one URL each, and an empty line at the end; the first launch
// answers "ok" once it has them. What the lines name is checked by their receiver.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct config_t {
        QString socket_path = default_socket_path();
        int timeout_ms = 3000;
    };

    // "$XDG_RUNTIME_DIR/korvane.socket"; without it, a folder of the user's own in the temporary
    // folder.
    static QString default_socket_path();

    explicit SingleInstance(config_t config, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { first, forwarded, failed };
    // Hands the URLs to a running first launch (forwarded: this process may end), else listens
    // itself (first). Failed when neither worked; the process then runs on alone.
    Role start(const QStringList& urls);

Q_SIGNALS:
    // A URL from a later launch, on this object's thread.
    void url_received(const QString& url);

private:
    bool forward(const QStringList& urls);
    bool listen();
    void on_connection();

    config_t _config;
    std::unique_ptr<QLocalServer> _server;
};
