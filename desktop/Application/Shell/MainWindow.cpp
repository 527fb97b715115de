/*
 * Sets up the main window, loads its QML content and passes the content's yes-or-no answers back
 * to whoever asked. The constructor places the window by its saved frame and then saves each
 * change of it. host must run before a question can be shown; ask keeps the one open callback and
 * answered hands it the result.
 */
#include "desktop/Application/Shell/MainWindow.hpp"

#include "app/Views/Views.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>

#include <stdexcept>
#include <utility>

QString MainWindow::frame_key() {
    return QStringLiteral("window_frames/") + QLatin1String(frameName);
}

WindowFrame MainWindow::frame_rules() {
    return WindowFrame{QSize(1920, 1080), QSize(800, 750)};
}

MainWindow::MainWindow(std::shared_ptr<platform::settings_store_t> settings,
                       WindowBackground::setting_t double_click_setting, QWindow* parent)
    : QQuickView(parent), _settings(std::move(settings)) {
    auto* graphics = VulkanGraphics::shared();
    if (!graphics)
        throw std::runtime_error("the main window needs the process's graphics started");
    graphics->adopt(*this);
    setTitle(QStringLiteral("Korvane"));
    setColor(QColor::fromRgbF(0.10f, 0.12f, 0.15f));
    setResizeMode(QQuickView::SizeRootObjectToView);
    // Under the root view, which setSource puts in the same content item later.
    new WindowBackground(*this, std::move(double_click_setting));

    const WindowFrame rules = frame_rules();
    setMinimumSize(rules.minimum_size);
    // The primary screen leads the list and is left out of the second pass, so it is not listed
    // twice: with primary A and another screen B the list is A, B.
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    setGeometry(rules.place(rules.parse(_settings->value(frame_key()).toString()), screens));

    // Connected after the first placement. One drag of the top left corner changes all four values
    // and so saves up to four times.
    for (auto changed :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(this, changed, this, &MainWindow::save_frame);
}

MainWindow::~MainWindow() = default;

void MainWindow::host(DataStore& store, QObject& menu) {
    views::install(*engine());
    // Set before the source, because the root object takes its initial properties while it is
    // being created.
    setInitialProperties({{QStringLiteral("dataStore"), QVariant::fromValue(&store)},
                          {QStringLiteral("mainMenu"), QVariant::fromValue(&menu)}});
    setSource(QUrl(QStringLiteral("qrc:/korvane/shell/MainContent.qml")));
    if (status() != QQuickView::Ready || !rootObject()) {
        QString reasons;
        for (const auto& error : errors())
            reasons += error.toString() + QLatin1Char('\n');
        throw std::runtime_error("the main window's content did not load: " + reasons.toStdString());
    }
    // Connected by name, since the signal is declared in QML and has no C++ member to point to.
    connect(rootObject(), SIGNAL(answered(bool)), this, SLOT(answered(bool)));
}

void MainWindow::ask(const QString& title, const QString& text, std::function<void(bool)> answer) {
    if (auto earlier = std::exchange(_answer, nullptr))
        earlier(false);
    // Without loaded content the question cannot be shown, so it counts as a no.
    if (!rootObject()) {
        answer(false);
        return;
    }
    _answer = std::move(answer);
    QMetaObject::invokeMethod(rootObject(), "ask", Q_ARG(QVariant, title), Q_ARG(QVariant, text));
}

void MainWindow::answered(bool yes) {
    // The callback is taken out before it runs, so it may ask a new question without losing that
    // one's callback; an answer with no question open does nothing.
    if (auto answer = std::exchange(_answer, nullptr))
        answer(yes);
}

void MainWindow::save_frame() {
    // A minimised, maximised or full-screen window keeps the frame it had before.
    if (!isVisible() || windowStates() != Qt::WindowNoState)
        return;
    _settings->set_value(frame_key(), WindowFrame::describe(geometry()));
}

#include "moc_MainWindow.cpp"
