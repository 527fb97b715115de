#pragma once

// The bridge between one of the site's web pages and the native side: a Qt WebEngine view (made
// from QML on first use) that loads the page's address with the application's query items,
// reports load progress, success and failure to its delegate, and answers the page's requests.
// The page posts them through window.webkit.messageHandlers.interop.postMessage(body), which an
// injected script provides over a web channel as a promise. Requests count only from the main
// frame while it shows a page of the origin of the bridge's address; page scripts run only then.
// Main thread only.

#include "app/Classes/InteropMessage.hpp"
#include "app/Classes/WebToNativeViewControllerDelegate.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QQmlEngine;
class QQmlWebChannel;
class InteropEndpoint;

class WebToNativeViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* webView READ webView CONSTANT)

public:
    struct config_t {
        // The engine the view is made in; default one of the process's own.
        QQmlEngine* engine = nullptr;
        platform::main_queue_t* queue = nullptr;
        platform::notification_center_t* center = nullptr;
        // Where log lines go; default the process log.
        std::function<void(const QString&)> log;
        // A load that neither finishes nor fails by then is stopped and reported as failed.
        std::chrono::milliseconds load_timeout{20000};
    };

    // The confirmation alert's colour of a destructive first button.
    static const QColor destructiveColor;

    explicit WebToNativeViewController(WebToNativeViewControllerDelegate* delegate, config_t config,
                                       QObject* parent = nullptr);
    ~WebToNativeViewController() override;

    // Before the graphics API is chosen and the application object made: the engine's set-up
    // would otherwise choose OpenGL for the whole scene graph.
    static void initializeWebEngine();

    void setDelegate(WebToNativeViewControllerDelegate* delegate) { _delegate = delegate; }
    WebToNativeViewControllerDelegate* delegate() const { return _delegate; }

    // Made on first use, with no parent item: the screen that shows it places it.
    QQuickItem* webView();
    bool hasWebView() const { return _view != nullptr; }

    const std::optional<QUrl>& URL() const { return _url; }
    // Stores the address unchanged.
    void setURL(std::optional<QUrl> url) { _url = std::move(url); }
    // Stores the address with "is_app=1&is_desktop=1" appended to its query; loads nothing.
    void setUrl(const QUrl& url);
    void loadMyUrl(const QUrl& url);
    // Loads the page only when it has an address and never started loading.
    void reloadIfNecessary();
    bool hasUrl() const { return _url.has_value(); }
    bool hasLoaded() const { return _loaded; }
    float progress() const { return _progress; }
    // Forgets the address and the load state; the view keeps its page.
    void close();
    void forceRedraw();

    // Runs the script in the page when the page is on the address's origin; done (if any) gets
    // the result, or an invalid value when the script did not run.
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done = {});
    // Whether the view's page has the origin of the bridge's address.
    bool isOnOwnOrigin() const;

    // The alert on screen, while one is.
    QQuickItem* alert() const { return _alert; }

    // A JavaScript string literal of the text (JSON-encoded, quotes included).
    static QString jsonStringLiteral(const QString& text);
    static QString stringByStrippingHTML(const QString& text);

    // From the view's QML: its signals as they come.
    Q_INVOKABLE void onProgress(int percent);
    Q_INVOKABLE void onLoading(const QUrl& url, int status, const QString& error);
    Q_INVOKABLE bool allowsNavigation(const QUrl& url, bool main_frame);
    Q_INVOKABLE void onNewWindow(const QUrl& url);
    Q_INVOKABLE void onRenderProcessTerminated(int status, int code);
    Q_INVOKABLE void onScriptResult(int id, const QVariant& result);
    Q_INVOKABLE void onAlertAnswer(bool confirmed);

private:
    void log(const QString& line) const;
    void receive(const QString& body, int id);
    void reply(int id, const QVariant& value);
    void showConfirmationDialog(const QVariantMap& args, std::function<void(bool)> completion);
    void endAlert(bool confirmed);
    void finishedNavigation(const QUrl& url);
    void failedNavigation(const QUrl& url, const QString& error);
    std::optional<QUrl> takeRequest(const QUrl& url);

    config_t _config;
    platform::main_queue_t& _queue;
    platform::notification_center_t& _center;
    WebToNativeViewControllerDelegate* _delegate;
    std::shared_ptr<WebToNativeViewController*> _self;

    QPointer<QQuickItem> _view;
    QQmlWebChannel* _channel = nullptr;
    InteropEndpoint* _endpoint = nullptr;
    std::optional<QUrl> _url;
    bool _loaded = false;
    float _progress = 0.0f;
    // The loads started here: the address loaded -> the URL asked for.
    std::vector<std::pair<QUrl, QUrl>> _current_requests;
    platform::main_queue_t::scheduled_t _load_timer;
    // When the render process ended lately, for the reload limit.
    std::deque<platform::main_queue_t::clock_t::time_point> _crashes;
    int _next_script = 0;
    std::map<int, std::function<void(const QVariant&)>> _scripts;
    QPointer<QQuickItem> _alert;
    std::function<void(bool)> _alert_completion;
};
