#pragma once

// A web page shown beside an open recorded session (the tagging page, the playlists page): its
// bridge, made with the model as delegate and loading its address at once, and the page's load
// state. Closing forgets the page's address and load state; the state closes both pages when
// the recording closes. Main thread only.

#include "app/Classes/WebToNativeViewController.hpp"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class DataStore;

class SessionPage : public QObject, public WebToNativeViewControllerDelegate {
    Q_OBJECT
    Q_PROPERTY(WebToNativeViewController* webview_controller READ webview_controller CONSTANT)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(bool is_loading READ is_loading NOTIFY is_loadingChanged)
    Q_PROPERTY(bool is_loaded READ is_loaded NOTIFY is_loadedChanged)
    Q_PROPERTY(float load_progress READ load_progress NOTIFY load_progressChanged)

public:
    // No address: the bridge is made but loads nothing.
    SessionPage(DataStore& data_store, const std::optional<QUrl>& url,
                WebToNativeViewController::config_t bridge, QObject* parent = nullptr);
    ~SessionPage() override;

    Q_INVOKABLE virtual void close();

    WebToNativeViewController* webview_controller() const { return _webview_controller; }
    QString url() const { return _url; }
    bool is_loading() const { return _is_loading; }
    bool is_loaded() const { return _is_loaded; }
    float load_progress() const { return _load_progress; }
    DataStore& data_store() const { return _data_store; }

    // WebToNativeViewControllerDelegate
    void webViewDidLoadURL(const std::optional<QUrl>& url) override;
    void webViewLoadingURLFailed(const std::optional<QUrl>& url) override;
    void webViewUpdateProgress(float progress) override;

    // The script in the page's view now, when the view has loaded its page; a failure is logged
    // with the sign-in token masked.
    static void evaluate(WebToNativeViewController& controller, const QString& script,
                         const std::function<void(const QString&)>& log, const std::optional<QString>& token);

Q_SIGNALS:
    void urlChanged();
    void is_loadingChanged();
    void is_loadedChanged();
    void load_progressChanged();

protected:
    template <typename T> void assign(T& field, T value, void (SessionPage::*changed)());

private:
    DataStore& _data_store;
    WebToNativeViewController* _webview_controller = nullptr;
    QString _url;
    bool _is_loading = true;
    bool _is_loaded = false;
    float _load_progress = 0.0f;
};
