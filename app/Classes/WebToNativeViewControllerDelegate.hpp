#pragma once

// What a web-page bridge tells the page model that owns it, and the page operations the model
// offers the page by name (an explicit table: a page reaches nothing else of the model).

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

class WebToNativeViewControllerDelegate {
public:
    // Called with the request's arguments (none when it had no "args"); the result is the reply.
    using PageOperation = std::function<QVariant(const std::optional<QVariantMap>&)>;

    virtual ~WebToNativeViewControllerDelegate() = default;

    // The URL that was asked for with the finished or failed load; none when the load was not
    // one the bridge started.
    virtual void webViewDidLoadURL(const std::optional<QUrl>& url) = 0;
    virtual void webViewLoadingURLFailed(const std::optional<QUrl>& url) = 0;
    // The page's process ended too often to be reloaded: the page is gone, even one that had
    // loaded. By default a failed load.
    virtual void webViewPageLost(const std::optional<QUrl>& url) { webViewLoadingURLFailed(url); }
    // 0.0 to 1.0.
    virtual void webViewUpdateProgress(float progress) = 0;
    virtual std::map<QString, PageOperation> pageOperations() const { return {}; }
};
