/*
 * Owns the bridge to one web page and mirrors its load state into properties. The constructor
 * starts the load, the delegate callbacks then record its outcome, and close() puts the flags and
 * progress back to their initial values. Every such change passes through assign, so observers
 * hear only of real changes. Scripts run separately through the static evaluate, which needs just
 * a controller.
 */
#include "app/Classes/SessionPage.hpp"

#include "app/Classes/DataStore.hpp"

SessionPage::SessionPage(DataStore& data_store, const std::optional<QUrl>& url,
                         WebToNativeViewController::config_t bridge, QObject* parent)
    : QObject(parent), _data_store(data_store) {
    _webview_controller = new WebToNativeViewController(this, std::move(bridge), this);
    if (url && url->isValid() && !url->host().isEmpty()) {
        _webview_controller->setUrl(*url);
        // Read back from the controller, so url() shows the address it holds rather than the
        // argument.
        _url = _webview_controller->URL()->toString();
        _webview_controller->reloadIfNecessary();
    }
}

SessionPage::~SessionPage() {
    // The bridge outlives this destructor body, so it must drop its delegate pointer before the
    // page is gone.
    _webview_controller->setDelegate(nullptr);
}

// The field is written before the signal, so a slot reads the new value. T is deduced from both
// field and value, so a float field needs 0.0f, not 0.
template <typename T> void SessionPage::assign(T& field, T value, void (SessionPage::*changed)()) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void SessionPage::close() {
    _webview_controller->close();
    assign(_load_progress, 0.0f, &SessionPage::load_progressChanged);
    assign(_is_loading, true, &SessionPage::is_loadingChanged);
    assign(_is_loaded, false, &SessionPage::is_loadedChanged);
}

void SessionPage::webViewDidLoadURL(const std::optional<QUrl>&) {
    assign(_is_loading, false, &SessionPage::is_loadingChanged);
    assign(_is_loaded, true, &SessionPage::is_loadedChanged);
    // The engine may report the finish before the last progress value.
    assign(_load_progress, 1.0f, &SessionPage::load_progressChanged);
}

// A failure restores the flags of a page still waiting to load; the progress keeps its last value.
void SessionPage::webViewLoadingURLFailed(const std::optional<QUrl>&) {
    assign(_is_loaded, false, &SessionPage::is_loadedChanged);
    assign(_is_loading, true, &SessionPage::is_loadingChanged);
}

void SessionPage::webViewUpdateProgress(float progress) {
    assign(_load_progress, progress, &SessionPage::load_progressChanged);
}

void SessionPage::evaluate(WebToNativeViewController& controller, const QString& script,
                           const std::function<void(const QString&)>& log,
                           const std::optional<QString>& token) {
    if (!controller.hasWebView() || !controller.hasLoaded())
        return;
    // The page's own exceptions come back as the result, which the engine does not report.
    const QString wrapped = QStringLiteral("(function(){try{") + script +
                            QStringLiteral("\nreturn null}catch(e){return {korvane_error: String(e)}}})()");
    // The script is a function body here, and the newline after it keeps a closing line comment
    // from swallowing the return. The callback copies its captures because it may run after
    // evaluate has returned.
    controller.runJavaScript(wrapped, [script, log, token](const QVariant& result) {
        const QVariant error = result.toMap().value(QStringLiteral("korvane_error"));
        if (!error.isValid() || !log)
            return;
        // The token is masked in the finished line, which covers both script and error text.
        QString line = QStringLiteral("error evaluating js '") + script +
                       QStringLiteral("' in tagging view: ") + error.toString();
        // The page's own message may repeat the token too.
        if (token && !token->isEmpty())
            line.replace(*token, QStringLiteral("***"));
        log(line);
    });
}

#include "moc_SessionPage.cpp"
