#pragma once

// What the window tests compare: the short demo site's recording, a view's current frame drawn
// alone offscreen, a window grabbed from its X server, and the PSNR between the two.

#include "renderer/offscreen_target.hpp"
#include "renderer/view.hpp"
#include "support/demo_site.hpp"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>

#include <opencv2/core.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace korvane::test {

inline korvane::schemas::local_recording_t demo_recording() {
    const auto dir = korvane::test::short_demo_site() / "api/v2/recordings";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() == "active.json")
            continue;
        std::ifstream in(entry.path());
        return nlohmann::json::parse(in).at("json").get<korvane::schemas::local_recording_t>();
    }
    throw std::runtime_error("the demo site has no recording");
}

// The view's current frame drawn alone into an offscreen target: red, green, blue, alpha.
inline cv::Mat_<cv::Vec4b> read_back(korvane::view_t& view, std::uint32_t width, std::uint32_t height) {
    const auto transform = view.calibrated_view.transform().read([](const auto& t) { return t; });
    const auto options = view.drawing_options.read([](const auto& o) { return o; });
    return view.with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t& content) {
        backend.disable_targets();
        korvane::offscreen_target_vulkan_t target(backend, width, height);
        target.set_enabled(true);
        view.do_draw(transform, options, backend, content, false);
        auto pixels = target.read_bgra();
        target.remove(backend);
        backend.enable_targets();
        return pixels;
    });
}

inline QImage grab(QQuickWindow& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGBA8888);
}

// Over the shown picture's first rows, against the expected one from that column on.
inline double psnr(const QImage& shown, const cv::Mat_<cv::Vec4b>& expected, int rows, int column = 0) {
    double sum = 0;
    std::size_t count = 0;
    for (int y = 0; y < rows; ++y) {
        const auto* line = shown.constScanLine(y);
        for (int x = 0; x < shown.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(line[x * 4 + c]) - double(expected(y, x + column)[c]);
                sum += d * d;
                ++count;
            }
    }
    const double mse = sum / double(count);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace korvane::test
