// Plays one view of a recording in the preview scene:
//   ui_preview HOST PORT MANIFEST.json [VIEW_INDEX]
// with the site's server at HOST:PORT (scripts/demo-site prints them) and the recording's
// manifest as the site serves it.

#include "tools/ui_preview/preview_window.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <nlohmann/json.hpp>

#include <QGuiApplication>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: ui_preview HOST PORT MANIFEST.json [VIEW_INDEX]\n";
        return 2;
    }
    ui_preview::prepare_application();
    QGuiApplication application(argc, argv);
    try {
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
