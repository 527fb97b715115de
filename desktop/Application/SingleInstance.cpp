/*
 * Settles which process serves the user by trying to be a client first. start takes the lock, lets
 * forward deliver the URLs to whoever answers on the socket, and calls listen when that fails; the
 * lock is released as start returns, when the server is already accepting. From then on the event
 * loop calls on_connection, which turns the lines of a connection into url_received. forward
 * writes the framing that on_connection reads, so the two must change together.
 */
#include "desktop/Application/SingleInstance.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include <unistd.h>

#include <sys/stat.h>

namespace {

// A line longer than this is no URL of ours: the connection is dropped.
constexpr qint64 longest_line = 16 * 1024;
const QByteArray acknowledgement = "ok\n";

} // namespace

QString SingleInstance::default_socket_path() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/korvane.socket");
    const QString folder = QDir::tempPath() + QStringLiteral("/korvane-") + QString::number(::getuid());
    // Only a folder of the user's own that nobody else can enter will do.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    struct stat status {};
    // mkdir's result is ignored because the folder may be there from an earlier launch; what
    // counts is what is there now. lstat does not follow a symbolic link, so a link under this
    // name fails S_ISDIR. A mode of 0750 leaves 050 after the mask and is refused.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        return {};
    return folder + QStringLiteral("/korvane.socket");
}

SingleInstance::SingleInstance(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start(const QStringList& urls) {
    // default_socket_path gives an empty path when it finds no private folder.
    if (_config.socket_path.isEmpty())
        return Role::failed;
    QLockFile lock(_config.socket_path + QStringLiteral(".lock"));
    if (!lock.tryLock(_config.timeout_ms))
        return Role::failed;
    if (forward(urls))
        return Role::forwarded;
    return listen() ? Role::first : Role::failed;
}

bool SingleInstance::forward(const QStringList& urls) {
    QLocalSocket socket;
    socket.connectToServer(_config.socket_path);
    if (!socket.waitForConnected(_config.timeout_ms))
        return false;
    QByteArray message;
    for (const QString& url : urls) {
        QString line = url;
        // A line break inside a URL would split it in two or end the message early. A URL left
        // empty is skipped for the same reason: an empty line is the terminator.
        line.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        if (!line.isEmpty())
            message += line.toUtf8() + '\n';
    }
    // "a" and "b" make "a\nb\n\n". Without URLs the message is a lone "\n", which is still
    // answered, so a plain second launch is forwarded too.
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(_config.timeout_ms))
        return false;
    QByteArray answer;
    // The answer may come in pieces, so reading goes on to its full length, each wait with a fresh
    // timeout.
    while (answer.size() < acknowledgement.size()) {
        if (!socket.waitForReadyRead(_config.timeout_ms))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith(acknowledgement);
}

bool SingleInstance::listen() {
    _server = std::make_unique<QLocalServer>();
    // The option takes effect when listen creates the socket, so it must be set before.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on the socket (forward failed under the lock): what is there is left over
    // from a launch that ended without removing it.
    QLocalServer::removeServer(_config.socket_path);
    if (!_server->listen(_config.socket_path)) {
        _server.reset();
        return false;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &SingleInstance::on_connection);
    return true;
}

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded)
                return;
            while (guarded->canReadLine()) {
                // The extra byte is for the newline: a line of 16384 bytes still fits, while a
                // longer one comes back without its newline and drops the connection.
                const QByteArray line = guarded->readLine(longest_line + 1);
                if (!line.endsWith('\n')) {
                    guarded->abort();
                    return;
                }
                const QByteArray url = line.chopped(1);
                if (url.isEmpty()) {
                    // disconnectFromServer lets the pending answer go out before it closes, where
                    // abort would discard it.
                    guarded->write(acknowledgement);
                    guarded->disconnectFromServer();
                    return;
                }
                // Each URL is passed on as it is read, so those before a broken connection still
                // count.
                Q_EMIT url_received(QString::fromUtf8(url));
            }
            // Without a newline canReadLine stays false, so this is what bounds an unfinished
            // line.
            if (guarded->bytesAvailable() > longest_line)
                guarded->abort();
        });
    }
}

#include "moc_SingleInstance.cpp"
