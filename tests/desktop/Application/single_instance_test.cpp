// A later launch, run as a real process, hands its URLs to the first over the local socket.

#include "desktop/Application/SingleInstance.hpp"

#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using korvane::test::eventually_with_events;
using korvane::test::scratch_dir_t;

// This binary as a later launch; its exit code once it ended, with the event loop running
// meanwhile so the first launch here can answer.
int later_launch(const QString& socket, const QStringList& urls) {
    // The child gets "--forward", the socket path and then the URLs as its arguments, and writes
    // to this test's own output.
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QStringList{"--forward", socket} + urls);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    EXPECT_TRUE(process.waitForStarted(5000));
    // Polls the state while handling events. Blocking in waitForFinished would keep the first
    // launch in this process from answering, and the child from ending.
    EXPECT_TRUE(eventually_with_events([&] { return process.state() == QProcess::NotRunning; }));
    // A crash gives -1, which matches neither of the codes the tests expect, 0 and 10.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The members build on each other in order: the directory, the socket path inside it, then the
// instance on that path.
struct first_launch_t {
    scratch_dir_t dir;
    QString socket = QString::fromStdString((dir / "korvane.socket").string());
    SingleInstance instance{{socket, 3000}};
    QStringList received;

    first_launch_t() {
        QObject::connect(&instance, &SingleInstance::url_received,
                         [this](const QString& url) { received << url; });
    }
};

TEST(SingleInstance, ALaterLaunchHandsItsUrlsToTheFirstAndEnds) {
    first_launch_t first;
    ASSERT_EQ(first.instance.start({}), SingleInstance::Role::first);
    struct stat status {};
    ASSERT_EQ(::stat(first.socket.toLocal8Bit().constData(), &status), 0);
    // The mask keeps the group and other bits. Mode 0600 leaves 0, while 0644 would leave 044 and
    // fail.
    EXPECT_EQ(status.st_mode & 077, 0u) << "the socket is the user's alone";

    const QStringList urls{"korvane://open?site=a&session=b", "korvane://open?site=c&session=d"};
    EXPECT_EQ(later_launch(first.socket, urls), 0);
    // The child's exit does not show that its URLs were already reported here, so wait for both
    // before comparing the order.
    EXPECT_TRUE(eventually_with_events([&] { return first.received.size() == 2; }));
    EXPECT_EQ(first.received, urls);

    // Each launch's URLs once, in order.
    EXPECT_EQ(later_launch(first.socket, {"korvane://third"}), 0);
    EXPECT_TRUE(eventually_with_events([&] { return first.received.size() == 3; }));
    EXPECT_EQ(first.received.last(), "korvane://third");
}

TEST(SingleInstance, WithNobodyListeningALaunchBecomesTheFirst) {
    scratch_dir_t dir;
    const QString socket = QString::fromStdString((dir / "korvane.socket").string());
    // Differs from the 0 of a launch that handed its URLs over, so the two outcomes cannot be
    // confused.
    EXPECT_EQ(later_launch(socket, {"korvane://x"}), 10);
}

TEST(SingleInstance, ASocketLeftOverByAnEndedLaunchIsTakenOver) {
    first_launch_t first;
    // A bound socket nobody listens on, as a crashed launch leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, which also supplies the terminator that the copy below leaves out. The scratch path
    // has to be shorter than sun_path for that.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = first.socket.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), path.size());
    // Binding creates the socket file, and closing the descriptor does not remove it, so start
    // finds the path already occupied.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    ASSERT_EQ(first.instance.start({}), SingleInstance::Role::first);
    EXPECT_EQ(later_launch(first.socket, {"korvane://after"}), 0);
    EXPECT_TRUE(eventually_with_events([&] { return first.received == QStringList{"korvane://after"}; }));
}

TEST(SingleInstance, AnOverlongLineIsDroppedWithItsConnection) {
    first_launch_t first;
    ASSERT_EQ(first.instance.start({}), SingleInstance::Role::first);
    QLocalSocket flood;
    flood.connectToServer(first.socket);
    ASSERT_TRUE(flood.waitForConnected(3000));
    // 65536 bytes without a line break, so the line never comes to an end.
    flood.write(QByteArray(64 * 1024, 'x'));
    // This side does not disconnect by itself; the state changes because the first launch drops
    // the connection.
    EXPECT_TRUE(eventually_with_events([&] { return flood.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(first.received.isEmpty());
    // Dropping one connection must not stop the instance from serving the next launch.
    EXPECT_EQ(later_launch(first.socket, {"korvane://fine"}), 0);
    EXPECT_TRUE(eventually_with_events([&] { return first.received == QStringList{"korvane://fine"}; }));
}

} // namespace
