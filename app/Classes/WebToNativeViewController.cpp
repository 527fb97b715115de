/*
 * Turns a stored address into a running web page and carries messages both ways. loadMyUrl makes
 * the view through webView, records the load and starts a timer; the view's QML then calls
 * onProgress and onLoading, which settle the load as finished, stopped or failed. In the other
 * direction the injected script posts to the endpoint, receive routes the message, and reply sends
 * the answer back under the same id. The timer, endpoint and dialog callbacks hold a weak
 * reference to _self, so they do nothing once the bridge is destroyed.
 */
#include "app/Classes/WebToNativeViewController.hpp"

#include "app/Classes/detail/InteropEndpoint.hpp"

#include "utils/log.hpp"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QWebChannel>
#include <QtWebChannel/QQmlWebChannel>
#include <QtWebEngineQuick/QQuickWebEngineProfile>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <set>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Layout and signal forwarding only; the bridge decides.
const char* const viewSource = R"(
import QtQuick
import QtWebEngine

WebEngineView {
    id: view
    required property QtObject bridge
    required property string interopScript
    backgroundColor: "transparent"
    Component.onCompleted: {
        let script = WebEngine.script()
        script.name = "interop"
        script.sourceCode = interopScript
        script.injectionPoint = WebEngineScript.DocumentCreation
        script.worldId = WebEngineScript.MainWorld
        script.runsOnSubFrames = false
        userScripts.insert(script)
    }
    onLoadProgressChanged: bridge.onProgress(loadProgress)
    onLoadingChanged: function(info) { bridge.onLoading(info.url, info.status, info.errorString) }
    onNavigationRequested: function(request) {
        if (!bridge.allowsNavigation(request.url, request.isMainFrame))
            request.reject()
    }
    onNewWindowRequested: function(request) { bridge.onNewWindow(request.requestedUrl) }
    onRenderProcessTerminated: function(status, code) { bridge.onRenderProcessTerminated(status, code) }
    onJavaScriptDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
    function evaluate(script, id) {
        runJavaScript(script, function(result) { bridge.onScriptResult(id, result) })
    }
}
)";

// A modal alert over the whole window: the message, the informative text, the action button
// first and "Cancel" second.
const char* const alertSource = R"(
import QtQuick

Rectangle {
    id: alert
    required property QtObject bridge
    required property string informativeText
    required property string actionTitle
    required property bool destructive
    required property color destructiveColor
    anchors.fill: parent
    color: "#80000000"
    focus: true
    Keys.onEscapePressed: bridge.onAlertAnswer(false)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
    Rectangle {
        objectName: "alert_box"
        anchors.centerIn: parent
        width: 360
        height: 200
        radius: 10
        color: "#f2f2f2"
        border.color: alert.destructive ? alert.destructiveColor : "#c8a000"
        border.width: 3
        Text {
            objectName: "alert_message"
            x: 20; y: 16; width: 320
            text: "Are you sure?"
            font.bold: true
            font.pixelSize: 16
            textFormat: Text.PlainText
        }
        Text {
            objectName: "alert_informative"
            x: 20; y: 46; width: 320; height: 80
            text: alert.informativeText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        Rectangle {
            objectName: "alert_first_button"
            x: 190; y: 146; width: 150; height: 36
            radius: 6
            color: alert.destructive ? alert.destructiveColor : "#2f6fdf"
            Text {
                anchors.centerIn: parent
                text: alert.actionTitle
                color: "white"
                textFormat: Text.PlainText
            }
            MouseArea { anchors.fill: parent; onClicked: alert.bridge.onAlertAnswer(true) }
        }
        Rectangle {
            objectName: "alert_second_button"
            x: 20; y: 146; width: 150; height: 36
            radius: 6
            color: "#d0d0d0"
            Text { anchors.centerIn: parent; text: "Cancel"; textFormat: Text.PlainText }
            MouseArea { anchors.fill: parent; onClicked: alert.bridge.onAlertAnswer(false) }
        }
    }
}
)";

// Gives the page window.webkit.messageHandlers.interop.postMessage(body): a promise that the
// native reply resolves (a value) or rejects (an error text). Runs in the main frame only.
QString interopScript(const QString& key) {
    // The channel library is put in front of the bridge's own code, so that QWebChannel is defined
    // when that code runs. The code keeps the class in a local name and deletes the global one.
    // Messages posted before the channel connects wait in a queue and are sent in order once it
    // does; each id finds its promise again in a map.
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel.open(QIODevice::ReadOnly))
        throw std::runtime_error("the web channel's script is missing");
    // Encoding the key as a literal, quotes included, lets it be pasted straight into the script
    // as a constant.
    const QString keyLiteral = WebToNativeViewController::jsonStringLiteral(key);
    return QString::fromUtf8(channel.readAll()) + QStringLiteral(R"(
;(function () {
  "use strict";
  const channelClass = QWebChannel;
  try { delete window.QWebChannel; } catch (e) {}
  if (!window.qt || !window.qt.webChannelTransport) return;
  const key = )") +
           keyLiteral + QStringLiteral(R"(;
  const pending = new Map();
  let next = 1;
  let endpoint = null;
  let queued = [];
  new channelClass(window.qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.interop;
    endpoint.replied.connect(function (id, ok, value) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value === undefined ? null : value);
      else entry.reject(new Error(String(value)));
    });
    for (const [body, id] of queued) endpoint.post(key, body, id);
    queued = null;
  });
  const handler = Object.freeze({
    postMessage(body) {
      return new Promise(function (resolve, reject) {
        const id = next++;
        pending.set(id, { resolve, reject });
        const text = typeof body === "string" ? body : "";
        if (endpoint) endpoint.post(key, text, id);
        else queued.push([text, id]);
      });
    },
  });
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.interop = handler;
})();
)");
}

QQmlEngine& ownEngine() {
    // Made on the first call and owned by the application object, which must therefore exist by
    // then; the engine goes when the application does.
    static QQmlEngine* engine = new QQmlEngine(QCoreApplication::instance());
    return *engine;
}

// One stored profile for every page of the application, so that they share their cookies.
QQuickWebEngineProfile& sharedProfile() {
    static QQuickWebEngineProfile* profile = [] {
        auto* made = new QQuickWebEngineProfile(QCoreApplication::instance());
        // A storage name together with leaving off-the-record mode makes the profile keep its data
        // on disk between runs.
        made->setStorageName(QStringLiteral("korvane"));
        made->setOffTheRecord(false);
        return made;
    }();
    return *profile;
}

int portOf(const QUrl& url) {
    // An address without a port counts as having its scheme's default, so "https" with no port and
    // "https" with port 443 compare as the same origin.
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() &&
           portOf(a) == portOf(b);
}

bool isWebScheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// These are the load status numbers the view's QML hands to onLoading; a status outside these
// three is treated there as a failure.
constexpr int loadStarted = 0;
constexpr int loadStopped = 1;
constexpr int loadSucceeded = 2;
constexpr int maxReloadsPerMinute = 3;

} // namespace

const QColor WebToNativeViewController::destructiveColor =
    QColor::fromRgbF(1.0f, 59.0f / 255, 48.0f / 255, 1.0f);

void WebToNativeViewController::initializeWebEngine() {
    QtWebEngineQuick::initialize();
}

// _queue and _center are references picked from _config, which works because _config is declared,
// and so initialised, before them. A queue or center given in the config must outlive the bridge.
WebToNativeViewController::WebToNativeViewController(WebToNativeViewControllerDelegate* delegate,
                                                     config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)),
      _queue(_config.queue ? *_config.queue : platform::qt_main_queue_t::shared()),
      _center(_config.center ? *_config.center : platform::notification_center_t::default_center()),
      _delegate(delegate), _self(std::make_shared<WebToNativeViewController*>(this)) {}

WebToNativeViewController::~WebToNativeViewController() {
    // Order matters here. Clearing the delegate and _self first means that whatever the deletions
    // below set off finds no one to call. Deleting the alert, for instance, fires its destroyed
    // handler, which answers the open confirmation with false; that callback then fails to lock
    // _self and returns without touching the endpoint.
    _delegate = nullptr;
    _self.reset();
    _load_timer.cancel();
    if (_alert)
        delete _alert.data();
    if (_view)
        delete _view.data();
}

void WebToNativeViewController::log(const QString& line) const {
    if (_config.log)
        _config.log(line);
    else
        korvane::log_message(line.toStdString());
}

QQuickItem* WebToNativeViewController::webView() {
    if (_view)
        return _view;
    QQmlEngine& engine = _config.engine ? *_config.engine : ownEngine();
    // One random key per view, given both to the endpoint and to the injected script, which sends
    // it along with each post.
    const QString key = QString::number(QRandomGenerator::system()->generate64(), 16) +
                        QString::number(QRandomGenerator::system()->generate64(), 16);
    // The endpoint gets a weak pointer rather than this, so a post that arrives after _self is
    // reset is dropped.
    std::weak_ptr<WebToNativeViewController*> self = _self;
    _endpoint = new InteropEndpoint(
        key,
        [self](const QString& body, int id) {
            if (auto alive = self.lock())
                (*alive)->receive(body, id);
        },
        this);
    _channel = new QQmlWebChannel(this);
    // The name must match channel.objects.interop in the injected script.
    _channel->registerObject(QStringLiteral("interop"), _endpoint);

    QQmlComponent component(&engine);
    component.setData(viewSource, QUrl());
    if (!component.isReady())
        throw std::runtime_error("the web view did not load: " + component.errorString().toStdString());
    // The bridge and the script are required properties of the QML, so they have to be given at
    // creation; the script is inserted when the component completes, before an address is set, and
    // so runs in the first page too.
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(this)},
         {QStringLiteral("interopScript"), interopScript(key)},
         {QStringLiteral("profile"), QVariant::fromValue<QObject*>(&sharedProfile())}});
    auto* view = qobject_cast<QQuickItem*>(made);
    if (!view) {
        delete made;
        throw std::runtime_error("the web view did not load: " + component.errorString().toStdString());
    }
    // The channel is attached before webView returns, and thus before loadMyUrl can set an
    // address; the injected script gives up on a page that has no channel transport.
    view->setProperty("webChannel", QVariant::fromValue(_channel));
    _view = view;
    return _view;
}

void WebToNativeViewController::setUrl(const QUrl& url) {
    // A query already present is extended, otherwise one is begun: "/tags?id=4" becomes
    // "/tags?id=4&is_app=1&is_desktop=1", and "/tags" becomes "/tags?is_app=1&is_desktop=1".
    QString text = url.toString(QUrl::FullyEncoded);
    text += text.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    text += QStringLiteral("is_app=1") + QStringLiteral("&is_desktop=1");
    // Strict mode turns a malformed address into an invalid one. Its scheme is then empty, so
    // loadMyUrl refuses it.
    _url = QUrl(text, QUrl::StrictMode);
}

void WebToNativeViewController::loadMyUrl(const QUrl& url) {
    // A stored address wins: the argument is then only remembered as the URL asked for, and the
    // stored one is loaded. This also keeps the query items from being appended again when
    // reloadIfNecessary passes the stored address back in.
    if (!_url)
        setUrl(url);
    if (!isWebScheme(*_url)) {
        log(QStringLiteral("refusing to load url: ") + _url->toString());
        return;
    }
    QQuickItem* view = webView();
    // Recorded before the load starts, so that an outcome reported at once can already be matched.
    _current_requests.emplace_back(*_url, url);
    // The same address again loads afresh.
    if (view->property("url").toUrl() == *_url)
        QMetaObject::invokeMethod(view, "reload");
    else
        view->setProperty("url", *_url);
    log(QStringLiteral("started navigation for url: ") + _url->toString());
    // One timer serves the latest load; the previous one is cancelled so that it can't time out
    // the new page.
    _load_timer.cancel();
    std::weak_ptr<WebToNativeViewController*> self = _self;
    const QUrl loading = *_url;
    _load_timer = _queue.after(_config.load_timeout, [self, loading] {
        auto alive = self.lock();
        if (!alive)
            return;
        auto* bridge = *alive;
        if (bridge->_view && bridge->_view->property("loading").toBool()) {
            // The failure is reported before the view is stopped. It takes the request out of the
            // list, so the "stopped" status that follows finds nothing more to settle.
            bridge->failedNavigation(loading, QStringLiteral("timed out"));
            if (bridge->_view)
                QMetaObject::invokeMethod(bridge->_view, "stop");
        }
    });
}

void WebToNativeViewController::reloadIfNecessary() {
    // Progress above zero means a load is under way or has been tried, so screens can call this
    // each time they appear without restarting it.
    if (!_url || _progress != 0.0f || _loaded)
        return;
    log(QStringLiteral("Loading  ") + _url->toString());
    loadMyUrl(*_url);
}

void WebToNativeViewController::close() {
    // With the address gone, isOnOwnOrigin is false: messages from the page still in the view are
    // ignored and scripts no longer run, until a new address is stored.
    _progress = 0.0f;
    _loaded = false;
    _url.reset();
}

void WebToNativeViewController::forceRedraw() {
    if (!_view)
        return;
    // Hiding and showing in the same turn could cancel out before a frame is drawn, so showing
    // waits for the next turn of the queue. The QPointer covers a view deleted in between.
    _view->setVisible(false);
    QPointer<QQuickItem> view = _view;
    _queue.async([view] {
        if (view)
            view->setVisible(true);
    });
}

bool WebToNativeViewController::isOnOwnOrigin() const {
    return _view && _url && sameOrigin(_view->property("url").toUrl(), *_url);
}

void WebToNativeViewController::runJavaScript(const QString& script,
                                              std::function<void(const QVariant&)> done) {
    // A page that has moved to another origin must not receive scripts. The callback is still
    // called, at once and with an invalid value, so a caller isn't left waiting.
    if (!isOnOwnOrigin()) {
        if (done)
            done(QVariant());
        return;
    }
    const int id = ++_next_script;
    // Only scripts with a callback are stored. The result of one without is still reported, and
    // onScriptResult ignores its id.
    if (done)
        _scripts.emplace(id, std::move(done));
    QMetaObject::invokeMethod(_view, "evaluate", Q_ARG(QVariant, script), Q_ARG(QVariant, id));
}

void WebToNativeViewController::onScriptResult(int id, const QVariant& result) {
    const auto found = _scripts.find(id);
    if (found == _scripts.end())
        return;
    // The callback is taken out of the map before it runs, so it may start further scripts, which
    // add to the same map.
    auto done = std::move(found->second);
    _scripts.erase(found);
    done(result);
}

QString WebToNativeViewController::jsonStringLiteral(const QString& text) {
    // A JSON document needs an array or object at its top, so the text is wrapped in an array: for
    // a, the five bytes ["a"] lose their first and last and leave "a" in quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."] without its brackets.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString WebToNativeViewController::stringByStrippingHTML(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString stripped = text;
    // Each round removes the first tag and searches again from the start. "<b>Delete</b> 3 < 4"
    // loses "<b>", then "</b>", and becomes "Delete 3 < 4"; the last "<" stays, having no ">"
    // after it.
    for (auto match = tag.match(stripped); match.hasMatch(); match = tag.match(stripped))
        stripped.remove(match.capturedStart(), match.capturedLength());
    return stripped;
}

void WebToNativeViewController::onProgress(int percent) {
    // The view reports whole percents, so 45 becomes 0.45. reloadIfNecessary reads the stored
    // value, where zero stands for not started.
    _progress = static_cast<float>(percent) / 100.0f;
    if (_delegate)
        _delegate->webViewUpdateProgress(_progress);
}

void WebToNativeViewController::onLoading(const QUrl& url, int status, const QString& error) {
    // The start needs no handling: loadMyUrl has already recorded and logged the loads begun here.
    if (status == loadStarted)
        return;
    if (status == loadSucceeded) {
        finishedNavigation(url);
    } else if (status == loadStopped) {
        // Another navigation took its place (the page's own, or a new load): not a failure.
        takeRequest(url);
        log(QStringLiteral("stopped navigation"));
    } else {
        failedNavigation(url, error);
    }
}

std::optional<QUrl> WebToNativeViewController::takeRequest(const QUrl& url) {
    // Returns the URL the caller asked for, not the one loaded. If the same address was loaded
    // twice, the older entry goes first, so each outcome settles one request. A navigation the
    // page began itself matches no entry and gives none.
    for (auto it = _current_requests.begin(); it != _current_requests.end(); ++it)
        if (it->first == url) {
            QUrl asked = it->second;
            _current_requests.erase(it);
            return asked;
        }
    return std::nullopt;
}

void WebToNativeViewController::finishedNavigation(const QUrl& url) {
    _load_timer.cancel();
    // Set before the delegate is told, so that hasLoaded is already true inside its callback.
    _loaded = true;
    log(QStringLiteral("finished navigation for url: ") + (_url ? _url->toString() : QString()));
    const auto asked = takeRequest(url);
    if (_delegate)
        _delegate->webViewDidLoadURL(asked);
    // The delegate is read again, since the call before may have replaced or cleared it through
    // setDelegate.
    if (_delegate)
        _delegate->webViewUpdateProgress(1.0f);
}

void WebToNativeViewController::failedNavigation(const QUrl& url, const QString& error) {
    // Cancelled here because this is also reached from the view's own error, with the timeout
    // still pending.
    _load_timer.cancel();
    log(QStringLiteral("failed provisional navigation url: ") + error);
    const auto asked = takeRequest(url);
    if (_delegate)
        _delegate->webViewLoadingURLFailed(asked);
}

bool WebToNativeViewController::allowsNavigation(const QUrl& url, bool main_frame) {
    // The QML rejects the request when this returns false. Only http and https pass for the main
    // frame, so a link to a local file or to another application's scheme stays where it is.
    if (isWebScheme(url))
        return true;
    // Frames of the page may start empty.
    if (!main_frame && url.toString() == QLatin1String("about:blank"))
        return true;
    log(QStringLiteral("refusing navigation to ") + InteropMessage::printable(url.toString()));
    return false;
}

void WebToNativeViewController::onNewWindow(const QUrl& url) {
    log(QStringLiteral("not opening a window for ") + InteropMessage::printable(url.toString()));
}

void WebToNativeViewController::onRenderProcessTerminated(int status, int code) {
    log(QStringLiteral("webViewWebContentProcessDidTerminate"));
    const auto now = _queue.now();
    // A sliding minute: with ends at 0, 10 and 20 seconds each reloaded, one at 30 finds three
    // entries and is not. One at 61 first drops the entry from 0, finds two left and reloads
    // again.
    while (!_crashes.empty() && now - _crashes.front() >= 1min)
        _crashes.pop_front();
    if (static_cast<int>(_crashes.size()) >= maxReloadsPerMinute) {
        log(QStringLiteral("the page's process ended too often; not reloading"));
        // The page is gone for good here, so the bridge no longer counts as loaded, and the
        // delegate gets the address to act on.
        _loaded = false;
        if (_delegate)
            _delegate->webViewPageLost(_url);
        return;
    }
    _crashes.push_back(now);
    if (_view)
        QMetaObject::invokeMethod(_view, "reload");
}

void WebToNativeViewController::receive(const QString& body, int id) {
    // Checked before the body is even parsed. A message from another origin gets no reply, so its
    // promise stays pending.
    if (!isOnOwnOrigin()) {
        log(QStringLiteral("ignoring an interop message from another origin"));
        return;
    }
    const auto message = InteropMessage::parse(body);
    // Asked anew for each message, so a delegate set later, or one whose operations change, takes
    // effect at once.
    const auto operations = _delegate ? _delegate->pageOperations()
                                      : std::map<QString, WebToNativeViewControllerDelegate::PageOperation>();
    std::set<QString> names;
    for (const auto& entry : operations)
        names.insert(entry.first);
    // Routing needs just the operations' names. Past the Malformed case the message is known to be
    // present, which is why the branches below can read it without a check.
    switch (InteropMessage::route(message, names)) {
    case InteropMessage::Route::Malformed:
        log(QStringLiteral("ignoring a malformed interop message"));
        reply(id, QVariant());
        return;
    case InteropMessage::Route::Unknown:
        log(QStringLiteral("ignoring unknown interop method ") +
            InteropMessage::printable(message->method, 100));
        reply(id, QVariant());
        return;
    case InteropMessage::Route::Confirmation: {
        std::weak_ptr<WebToNativeViewController*> self = _self;
        // The reply waits for the user, long after this function has returned; the id ties it to
        // the right promise. "YES" resolves the promise, a refusal rejects it with "Canceled".
        showConfirmationDialog(message->args.value_or(QVariantMap()), [self, id](bool confirmed) {
            auto alive = self.lock();
            if (!alive)
                return;
            if (confirmed)
                (*alive)->reply(id, QStringLiteral("YES"));
            else
                Q_EMIT(*alive)->_endpoint->replied(id, false, QStringLiteral("Canceled"));
        });
        return;
    }
    case InteropMessage::Route::PageOperation:
        // The operation runs at once, and what it returns becomes the reply; an invalid value
        // reaches the page as null.
        reply(id, operations.at(message->method)(message->args));
        return;
    case InteropMessage::Route::ConsoleLog:
        log(QStringLiteral("console.log: ") + InteropMessage::consoleText(message->args));
        reply(id, QVariant());
        return;
    case InteropMessage::Route::ForceRedraw:
        forceRedraw();
        reply(id, QVariant());
        return;
    case InteropMessage::Route::Notification:
        break;
    }
    // Answered before the application reacts: the page never waits for it.
    reply(id, QVariant());
    QVariantMap info;
    // The view is added only when the page sent arguments, so observers of a message without any
    // receive an empty map.
    if (message->args) {
        info = *message->args;
        info.insert(QStringLiteral("webView"), QVariant::fromValue<QObject*>(_view.data()));
    }
    // The center, name and info are captured instead of this, so the post still goes out if the
    // bridge is destroyed before the queue gets to it.
    platform::notification_center_t* center = &_center;
    const QString name = message->method;
    _queue.async([center, name, info] { center->post(name, nullptr, info); });
}

void WebToNativeViewController::reply(int id, const QVariant& value) {
    if (_endpoint)
        Q_EMIT _endpoint->replied(id, true, value);
}

void WebToNativeViewController::showConfirmationDialog(const QVariantMap& args,
                                                       std::function<void(bool)> completion) {
    // One alert at a time: a second request while one shows is not confirmed.
    if (_alert || !_view || !_view->window()) {
        completion(false);
        return;
    }
    const QVariant destructive = args.value(QStringLiteral("destructive"));
    const QVariant action = args.value(QStringLiteral("actionButtonLabel"));
    QQmlEngine& engine = _config.engine ? *_config.engine : ownEngine();
    QQmlComponent component(&engine);
    component.setData(alertSource, QUrl());
    QObject* made =
        component.isReady()
            ? component.createWithInitialProperties(
                  {{QStringLiteral("bridge"), QVariant::fromValue<QObject*>(this)},
                   {QStringLiteral("informativeText"),
                    stringByStrippingHTML(args.value(QStringLiteral("message")).toString())},
                   {QStringLiteral("actionTitle"),
                    action.isValid() && !action.isNull() ? action.toString() : QStringLiteral("Yes")},
                   {QStringLiteral("destructive"), destructive.isValid() && destructive.toBool()},
                   {QStringLiteral("destructiveColor"), destructiveColor}})
            : nullptr;
    auto* alert = qobject_cast<QQuickItem*>(made);
    if (!alert) {
        delete made;
        log(QStringLiteral("the alert did not load: ") + component.errorString());
        completion(false);
        return;
    }
    // The window's content item becomes the visual parent, so the alert covers the whole window
    // and not just the page; the high z puts it above its siblings.
    alert->setParentItem(_view->window()->contentItem());
    alert->setZ(1000);
    // Without the focus, the Escape key would not reach the alert.
    alert->forceActiveFocus();
    _alert = alert;
    _alert_completion = std::move(completion);
    // A window closed under the alert answers it.
    connect(alert, &QObject::destroyed, this, [this] {
        // The completion is emptied as it is taken, so it runs once. After a button press endAlert
        // has already taken it, and the later deletion finds nothing to answer.
        if (_alert_completion)
            std::exchange(_alert_completion, {})(false);
    });
}

void WebToNativeViewController::onAlertAnswer(bool confirmed) {
    endAlert(confirmed);
}

void WebToNativeViewController::endAlert(bool confirmed) {
    // Taken first, so that the destroyed handler can't answer a second time.
    auto completion = std::exchange(_alert_completion, {});
    if (_alert)
        _alert->deleteLater();
    // Cleared before the completion runs, so that a new confirmation can be shown from within it.
    _alert = nullptr;
    if (completion)
        completion(confirmed);
}

#include "moc_WebToNativeViewController.cpp"
