#pragma once

// The cloud for the customer lookup: a test site server speaking TLS with the rig's "right"
// certificate, over a data folder of customer answers written here; two plain site servers
// stand for the sites' addresses. Started once per test binary.

#include "support/rig.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace korvane::test {

struct cloud_t {
    rig_t rig;
    std::map<std::string, std::string> certs = rig.start("certs");
    scratch_dir_t data;
    std::unique_ptr<site_server_t> site_a;
    std::unique_ptr<site_server_t> site_b;
    std::unique_ptr<site_server_t> server;

    static constexpr const char* one_site = "ONESITE1";
    static constexpr const char* two_sites = "TWOSITES";
    static constexpr const char* eleven_sites = "ELEVEN11";
    static constexpr const char* no_sites = "NOSITES0";

    cloud_t() {
        site_a =
            std::make_unique<site_server_t>(site_server_t::config_t{site_server_t::fixtures_dir(), false});
        site_b =
            std::make_unique<site_server_t>(site_server_t::config_t{site_server_t::fixtures_dir(), false});
        write_customer(one_site, 1);
        write_customer(two_sites, 2);
        write_customer(eleven_sites, 11);
        write_customer(no_sites, 0);
        server = std::make_unique<site_server_t>(
            site_server_t::config_t{data.path().string(), false},
            site_server_t::tls_t{certs.at("right_cert"), certs.at("right_key")});
    }

    static cloud_t& get() {
        static cloud_t instance;
        return instance;
    }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(server->port()); }
    static std::string address(const site_server_t& site) {
        return "http://127.0.0.1:" + std::to_string(site.port());
    }

    // Site i of a customer: ids end in the index; even ones have a host name, odd ones none.
    static std::string site_id(int i) {
        char text[40];
        std::snprintf(text, sizeof text, "5a17e000-0000-4000-8000-%012d", i);
        return text;
    }

    nlohmann::json site(int i) const {
        const auto& local = i % 2 == 0 ? *site_a : *site_b;
        const auto& remote = i % 2 == 0 ? *site_b : *site_a;
        nlohmann::json s{{"id", site_id(i)},
                         {"name", "Court " + std::to_string(i)},
                         {"local_address", address(local)},
                         {"remote_address", address(remote)}};
        if (i % 2 == 0)
            s["hostname"] = "court" + std::to_string(i) + ".local";
        return s;
    }

    void write_customer(const std::string& code, int sites) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < sites; ++i)
            list.push_back(site(i));
        nlohmann::json answer{
            {"json", {{"id", "c0570000-0000-4000-8000-000000000001"}, {"name", code}, {"sites", list}}}};
        data.write("api/v2/customers/" + code + ".json", answer.dump());
    }
};

} // namespace korvane::test
