// Plays one view of a recording in the preview scene:
//   ui_preview HOST PORT MANIFEST.json [VIEW_INDEX]
// with the site's server at HOST:PORT (scripts/demo-site prints them) and the recording's
// manifest as the site serves it; or shows the dashboard page of the customer's site:
//   ui_preview --dashboard CLOUD_URL CA_FILE CUSTOMER_CODE
// with the cloud's address, its CA file and the customer code scripts/demo-site prints.

#include "tools/ui_preview/dashboard/dashboard_window.hpp"
#include "tools/ui_preview/preview_window.hpp"

#include "app/Classes/WebToNativeViewController.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <fstream>
#include <iostream>
#include <string>

namespace {

int show_dashboard(QGuiApplication& application, char** argv) {
    QTemporaryDir data;
    VulkanGraphics::start();
    int status = 0;
    {
        ui_preview::dashboard_window_t window({argv[2], argv[3], argv[4], data.path()});
        status = application.exec();
    }
    VulkanGraphics::stop();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const bool dashboard = argc > 1 && std::string(argv[1]) == "--dashboard";
    if (argc < (dashboard ? 5 : 4)) {
        std::cerr << "usage: ui_preview HOST PORT MANIFEST.json [VIEW_INDEX]\n"
                     "       ui_preview --dashboard CLOUD_URL CA_FILE CUSTOMER_CODE\n";
        return 2;
    }
    WebToNativeViewController::initializeWebEngine();
    ui_preview::prepare_application();
    QGuiApplication application(argc, argv);
    try {
        if (dashboard)
            return show_dashboard(application, argv);
        std::ifstream in(argv[3]);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[3]);
        auto manifest = nlohmann::json::parse(in);
        // As the site serves it, in its envelope, or bare.
        if (manifest.contains("json"))
            manifest = manifest.at("json");
        korvane::server_config_t server(argv[1], korvane::server_config_t::protocol_t::http, "", argv[2]);
        server.is_remote_connection = true;
        ui_preview::preview_window_t::config_t config{server,
                                                      manifest.get<korvane::schemas::local_recording_t>()};
        if (argc > 4)
            config.view_index = std::stoul(argv[4]);
        VulkanGraphics::start();
        int status = 0;
        {
            ui_preview::preview_window_t window(std::move(config));
            window.player().play();
            status = application.exec();
        }
        VulkanGraphics::stop();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "ui_preview: " << e.what() << "\n";
        return 1;
    }
}
