#pragma once

// A window with one web-page bridge in it, over the test site server's bridge page, with the
// bridge's log lines, notifications and delegate calls recorded.

#include "web_page.hpp"

#include "app/Classes/WebToNativeViewController.hpp"

#include "Classes/VulkanGraphics.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <chrono>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace web_test {

using korvane::test::eventually_with_events;

struct recording_delegate_t : WebToNativeViewControllerDelegate {
    std::vector<std::optional<QUrl>> loaded;
    std::vector<std::optional<QUrl>> failed;
    std::vector<float> progress;
    void webViewDidLoadURL(const std::optional<QUrl>& url) override { loaded.push_back(url); }
    void webViewLoadingURLFailed(const std::optional<QUrl>& url) override { failed.push_back(url); }
    void webViewUpdateProgress(float value) override { progress.push_back(value); }
};

inline korvane::test::site_server_t& pages_server() {
    auto& site = korvane::test::shared_site_server();
    site.reset();
    // The engine asks for its own encodings.
    site.settings(R"({"any_encoding": true})");
    return site;
}

inline QString site_address(const korvane::test::site_server_t& site) {
    return QStringLiteral("http://127.0.0.1:%1").arg(site.port());
}

class window_test : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QQuickWindow>();
        VulkanGraphics::shared()->adopt(*window);
        window->resize(800, 500);
        window->setColor(Qt::black);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        bridges.clear();
        window.reset();
    }

    WebToNativeViewController::config_t bridge_config() {
        WebToNativeViewController::config_t config;
        config.center = &center;
        config.log = [this](const QString& line) { log.push_back(line); };
        return config;
    }

    // A bridge whose view fills the window.
    WebToNativeViewController& make_bridge(WebToNativeViewControllerDelegate* delegate) {
        bridges.push_back(std::make_unique<WebToNativeViewController>(delegate, bridge_config()));
        place(*bridges.back());
        return *bridges.back();
    }
    void place(WebToNativeViewController& bridge) {
        QQuickItem* view = bridge.webView();
        view->setParentItem(window->contentItem());
        view->setSize(window->size());
    }

    std::string evaluate(WebToNativeViewController& bridge, const QString& expression) {
        return page_value(bridge, expression);
    }
    bool wait_for(WebToNativeViewController& bridge, const QString& condition) {
        return eventually_with_events([&] { return evaluate(bridge, condition) == "true"; });
    }

    // Clicks the centre of the page's element, where the window shows it.
    void click_element(WebToNativeViewController& bridge, const QString& id) {
        const QRectF box = element_box(bridge, QStringLiteral("#") + id);
        ASSERT_FALSE(box.isEmpty()) << id.toStdString();
        const QPoint at = box.center().toPoint();
        // The engine may drop input that comes while its view is still getting ready: clicks
        // are repeated until the page saw one.
        const std::string before = evaluate(bridge, QStringLiteral("page.clicks"));
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at);
            if (eventually_with_events(
                    [&] { return evaluate(bridge, QStringLiteral("page.clicks")) != before; },
                    std::chrono::seconds(1)))
                return;
        }
        FAIL() << "the page saw no click on " << id.toStdString();
    }
    void click_item(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Loads the site's bridge page with the query and waits for the load and the page's handler.
    void load_page(WebToNativeViewController& bridge, const QString& query = {}) {
        auto& site = pages_server();
        const QUrl url(site_address(site) + QStringLiteral("/login") + query);
        bridge.loadMyUrl(url);
        ASSERT_TRUE(eventually_with_events([&] { return bridge.hasLoaded(); }));
        ASSERT_TRUE(wait_for(bridge, QStringLiteral("Boolean(window.webkit && window.page)")));
    }

    bool logged(const QString& start) const {
        for (const auto& line : log)
            if (line.startsWith(start))
                return true;
        return false;
    }

    std::unique_ptr<QQuickWindow> window;
    platform::notification_center_t center;
    std::vector<QString> log;
    std::vector<std::unique_ptr<WebToNativeViewController>> bridges;
};

} // namespace web_test
