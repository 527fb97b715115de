// The desktop client:
//   korvane_client [-t EXPRESSION]... [korvane://open?site=SITE&session=SESSION]
// A second launch hands its URLs to the running one and ends.

#include "app/Classes/WebToNativeViewController.hpp"
#include "app/Utils/TraceSwitch.hpp"
#include "desktop/Application/LogCapture.hpp"
#include "desktop/Application/Shell/AppDelegate.hpp"
#include "desktop/Application/SingleInstance.hpp"

#include "Classes/LivePlayer.hpp"
#include "Classes/VulkanGraphics.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <exception>
#include <iostream>

namespace {

// The arguments that are URLs of the client's own scheme.
QStringList url_arguments(const QStringList& arguments) {
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-t"))
            ++i;
        else if (arguments[i].startsWith(QLatin1String("korvane:"), Qt::CaseInsensitive))
            urls << arguments[i];
    }
    return urls;
}

// The light look whatever the desktop's theme.
QPalette light_palette() {
    QPalette palette(QColor(239, 239, 239), QColor(250, 250, 250));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    return palette;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    apply_arguments(arguments);
    LogCapture::intercept_log();

    // The web engine's set-up comes before the graphics API is chosen, and both before the
    // application object.
    WebToNativeViewController::initializeWebEngine();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
    QGuiApplication application(argc, argv);
    QGuiApplication::setPalette(light_palette());

    SingleInstance instance({});
    const QStringList urls = url_arguments(arguments);
    if (instance.start(urls) == SingleInstance::Role::forwarded)
        return 0;

    try {
        VulkanGraphics::start();
        {
            AppDelegate delegate(application);
            QObject::connect(&instance, &SingleInstance::url_received, &delegate, &AppDelegate::handle_url);
            delegate.launch();
            for (const QString& url : urls)
                delegate.handle_url(url);
            application.exec();
        }
        // Every live player is gone with the delegate: their joystick senders' runner may stop.
        stop_global_runner();
        VulkanGraphics::stop();
    } catch (const std::exception& e) {
        std::cerr << "korvane_client: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
