#pragma once

// What a test reads of a bridge's page: a script's value, and where an element lies in the
// window.

#include "app/Classes/WebToNativeViewController.hpp"

#include "src/Classes/qt_wait.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QRectF>

#include <optional>
#include <string>

namespace web_test {

// The page's value of the expression, as JSON text; empty when the script did not run.
inline std::string page_value(WebToNativeViewController& bridge, const QString& expression) {
    std::optional<QVariant> result;
    bridge.runJavaScript(QStringLiteral("JSON.stringify(") + expression + QStringLiteral(")"),
                         [&](const QVariant& value) { result = value; });
    if (!korvane::test::eventually_with_events([&] { return result.has_value(); }))
        return "timed out";
    return result->toString().toStdString();
}

// The box of the page's first element that the selector finds, in the window; empty when none.
inline QRectF element_box(WebToNativeViewController& bridge, const QString& selector) {
    const std::string box = page_value(
        bridge,
        QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return [];"
                       " const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
            .arg(WebToNativeViewController::jsonStringLiteral(selector)));
    const auto a = QJsonDocument::fromJson(QByteArray::fromStdString(box)).array();
    if (a.size() != 4)
        return {};
    const QPointF at = bridge.webView()->mapToScene(QPointF(a[0].toDouble(), a[1].toDouble()));
    return QRectF(at, QSizeF(a[2].toDouble(), a[3].toDouble()));
}

} // namespace web_test
